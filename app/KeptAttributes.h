#pragma once

#include <sys/stat.h>

// What a new file takes over from the file it replaces, so that nobody gains
// access by the swap: the owner and group as far as this process may set them,
// the permission bits, the access-control list and the user's extended
// attributes ("user."). On a file with an access-control list the group bits of
// the mode are the list's mask, so the mode alone would open the file to its
// group and drop the users and groups the list names.
struct KeptAttributes
{
    // Gives the new file `to` what the old file `from`, whose state is `old`,
    // has. Where the file system will not take the old list, the new file gets
    // the narrower mode: the owning group keeps what both its entry and the mask
    // allowed, and the users and groups the list named lose their access. False
    // when something could not be carried over that way.
    static bool carryOver (int from, int to, const struct stat& old);
};
