/*
 * Builds, checks and splits the hidden names of an item's copies: a dot, the item's name,
 * ".kestrix-", a kind, a dash and six random letters or digits. unusedCopyName draws names until
 * one is free in the folder, parseCopyName undoes copyName, and removeCopy renames an "old" copy
 * to a fresh "gone" name before removing its tree.
 */
#include "CopyNames.h"

#include "Descriptor.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cctype>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>

namespace InstallEngine
{
namespace
{
    constexpr size_t suffixLength = 6;

    std::string randomSuffix()
    {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        unsigned char bytes[suffixLength];
        // If getrandom fails or returns fewer bytes, every byte is drawn from the framework's
        // random generator instead.
        if (getrandom (bytes, sizeof (bytes), 0) != (ssize_t) sizeof (bytes))
            for (auto& b : bytes)
                b = (unsigned char) juce::Random::getSystemRandom().nextInt (256);

        std::string suffix;
        for (auto b : bytes)
            suffix += alphabet[b % (sizeof (alphabet) - 1)];
        return suffix;
    }
} // namespace

std::string copyName (const std::string& itemName, const char* kind)
{
    return "." + itemName + ".kestrix-" + kind + "-" + randomSuffix();
}

std::string unusedCopyName (int folder, const std::string& itemName, const char* kind)
{
    // Any fstatat failure, not only ENOENT, counts the name as unused.
    for (;;)
    {
        auto name = copyName (itemName, kind);
        struct stat st;
        if (fstatat (folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return name;
    }
}

bool parseCopyName (const std::string& name, std::string& itemName, std::string& kind)
{
    static const std::string marker = ".kestrix-";
    const auto at = name.rfind (marker);
    if (name.size() < suffixLength + 1 || name.front() != '.' || at == std::string::npos || at < 2)
        return false;

    // For ".foo.kestrix-new-Ab12Cd" (23 characters) the marker is found at 4 and dash is 23 - 6 -
    // 1 = 16, so kind is the 3 characters from 13, "new", and itemName is the 3 from 1, "foo".
    const auto dash = name.size() - suffixLength - 1;
    if (at + marker.size() >= dash || name[dash] != '-'
        || !std::all_of (name.begin() + (long) dash + 1, name.end(),
                         [] (char c) { return std::isalnum ((unsigned char) c) != 0; }))
        return false;

    kind = name.substr (at + marker.size(), dash - at - marker.size());
    itemName = name.substr (1, at - 1);
    return (kind == "new" || kind == "old" || kind == "gone" || kind == "manifest") && itemName != "."
           && itemName != "..";
}

int removeCopy (int folder, std::string name)
{
    std::string itemName, kind;
    if (parseCopyName (name, itemName, kind) && kind == "old")
    {
        auto gone = unusedCopyName (folder, itemName, "gone");
        if (renameat (folder, name.c_str(), folder, gone.c_str()) != 0)
            return errno;
        name = std::move (gone);
    }
    return removeTreeAt (folder, name);
}
} // namespace InstallEngine
