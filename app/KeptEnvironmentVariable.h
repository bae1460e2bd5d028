#pragma once

#include <optional>
#include <string>

// Puts one variable of the process's own environment back, when it goes, as it
// was when it was made: the same value, or unset. Every program this process
// starts inherits its environment, and must get the user's.
class KeptEnvironmentVariable
{
public:
    explicit KeptEnvironmentVariable (const char* name);
    ~KeptEnvironmentVariable();

private:
    std::string name;
    std::optional<std::string> value;

    KeptEnvironmentVariable (const KeptEnvironmentVariable&) = delete;
    KeptEnvironmentVariable& operator= (const KeptEnvironmentVariable&) = delete;
};
