#include "KeptAttributes.h"

#include <acl/libacl.h>
#include <sys/acl.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace
{
struct AclDeleter
{
    void operator() (void* acl) const { acl_free (acl); }
};

using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

bool unsupported (int error)
{
    return error == ENOTSUP || error == EOPNOTSUPP;
}

// The owner and group of the old file, as far as this process may give them:
// another user's file only as that user or root, a group of one's own only.
// The owner comes first: a change of owner may clear permission bits.
void keepOwnership (int to, const struct stat& old)
{
    if (old.st_uid == ::geteuid() && old.st_gid == ::getegid())
        return;

    if (::fchown (to, old.st_uid, old.st_gid) != 0)
        (void) ::fchown (to, (uid_t) -1, old.st_gid);
}

// The permission bits of an entry of a list, as in the mode (read 4, write 2, execute 1).
mode_t permissionsOf (acl_entry_t entry)
{
    acl_permset_t permissions = nullptr;

    if (acl_get_permset (entry, &permissions) != 0)
        return 0;

    return (mode_t) ((acl_get_perm (permissions, ACL_READ) == 1 ? 4 : 0)
                     | (acl_get_perm (permissions, ACL_WRITE) == 1 ? 2 : 0)
                     | (acl_get_perm (permissions, ACL_EXECUTE) == 1 ? 1 : 0));
}

// The mode that gives nobody more than the list does: the owner's and others'
// entries, and the owning group's entry as far as the mask lets it through.
mode_t narrowestModeOf (acl_t list)
{
    mode_t owner = 0, group = 0, mask = 7, others = 0;
    acl_entry_t entry = nullptr;

    for (int which = ACL_FIRST_ENTRY; acl_get_entry (list, which, &entry) == 1; which = ACL_NEXT_ENTRY)
    {
        acl_tag_t tag = ACL_UNDEFINED_TAG;
        acl_get_tag_type (entry, &tag);

        if (tag == ACL_USER_OBJ)
            owner = permissionsOf (entry);
        else if (tag == ACL_GROUP_OBJ)
            group = permissionsOf (entry);
        else if (tag == ACL_MASK)
            mask = permissionsOf (entry);
        else if (tag == ACL_OTHER)
            others = permissionsOf (entry);
    }

    return (mode_t) ((owner << 6) | ((group & mask) << 3) | others);
}

// The old file's permissions on the new one: its access-control list, which
// sets the mode with it, or where the file system has no lists its mode. A
// file without a list of its own has one made from its mode, which also
// removes any list that the new file took over from its folder's default list.
// The mode is never set before the list: the old mode's group bits are the
// list's mask, and for that moment they would let the group open the file.
bool keepPermissions (int from, int to, const struct stat& old)
{
    const Acl list (acl_get_fd (from));

    if (list == nullptr)
        return unsupported (errno) && ::fchmod (to, old.st_mode & 0777) == 0;

    if (acl_set_fd (to, list.get()) == 0)
        return true;

    if (::fremovexattr (to, "system.posix_acl_access") != 0 && errno != ENODATA && !unsupported (errno))
        return false;

    return ::fchmod (to, narrowestModeOf (list.get())) == 0;
}

// The names of a file's extended attributes, each ended by a NUL.
bool attributeNamesOf (int fd, std::vector<char>& names)
{
    for (;;)
    {
        const auto size = ::flistxattr (fd, nullptr, 0);

        if (size < 0)
            return unsupported (errno);

        names.resize ((size_t) size);

        if (size == 0)
            return true;

        const auto got = ::flistxattr (fd, names.data(), names.size());

        if (got >= 0)
        {
            names.resize ((size_t) got);
            names.push_back ('\0');
            return true;
        }

        // It grew meanwhile: ask again.
        if (errno != ERANGE)
            return false;
    }
}

bool keepUserAttribute (int from, int to, const char* name)
{
    std::vector<char> value;

    for (;;)
    {
        const auto size = ::fgetxattr (from, name, nullptr, 0);

        if (size < 0)
            return errno == ENODATA;

        value.resize ((size_t) size);
        const auto got = ::fgetxattr (from, name, value.data(), value.size());

        if (got >= 0)
            return ::fsetxattr (to, name, value.data(), (size_t) got, 0) == 0;

        if (errno != ERANGE)
            return false;
    }
}

bool keepUserAttributes (int from, int to)
{
    std::vector<char> names;

    if (!attributeNamesOf (from, names))
        return false;

    for (size_t at = 0; at < names.size(); at += std::strlen (names.data() + at) + 1)
        if (std::strncmp (names.data() + at, "user.", 5) == 0
            && !keepUserAttribute (from, to, names.data() + at))
            return false;

    return true;
}
} // namespace

bool KeptAttributes::carryOver (int from, int to, const struct stat& old)
{
    keepOwnership (to, old);

    return keepPermissions (from, to, old) && keepUserAttributes (from, to);
}
