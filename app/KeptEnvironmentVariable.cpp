/*
 * Records one environment variable's value, or that it was unset, at construction, and restores
 * exactly that state in the destructor.
 */
#include "KeptEnvironmentVariable.h"

#include <cstdlib>

KeptEnvironmentVariable::KeptEnvironmentVariable (const char* variable)
    : name (variable)
{
    if (const auto* current = std::getenv (variable))
        value = current;
}

KeptEnvironmentVariable::~KeptEnvironmentVariable()
{
    if (value.has_value())
        setenv (name.c_str(), value->c_str(), 1);
    else
        unsetenv (name.c_str());
}
