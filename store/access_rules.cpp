// Who may read and who may write a file by its mode and its access list.
#include "store/access_rules.h"

#include <vector>

namespace tallimor {

namespace {

// The entries that grant anyone but the owner something: named users, the owning group and named
// groups, each within the mask.
std::vector<AccessEntry> EntriesOf(const FileStatus &file)
{
    const std::uint32_t groupBits = (file.permissions >> 3) & 7;
    if (!file.access.extended)
        return {{true, file.group, groupBits}};
    std::vector<AccessEntry> entries{{true, file.group, file.access.owningGroup & groupBits}};
    for (AccessEntry entry : file.access.named) {
        entry.permissions &= groupBits;
        entries.push_back(entry);
    }
    return entries;
}

// What the entries of one kind and id grant together, and whether there is any.
bool EntryOf(const std::vector<AccessEntry> &entries, bool group, std::uint32_t id, std::uint32_t *granted)
{
    bool found = false;
    *granted = 0;
    for (const AccessEntry &entry : entries) {
        if (entry.group == group && entry.id == id) {
            found = true;
            *granted |= entry.permissions;
        }
    }
    return found;
}

bool Within(std::uint32_t permissions, std::uint32_t of)
{
    return (permissions & ~of & 7) == 0;
}

}  // namespace

bool Grants(FileSystem &fs, std::uint32_t user, const FileStatus &file, std::uint32_t wanted)
{
    if (user == 0)
        return true;
    if (user == file.owner)
        return Within(wanted, (file.permissions >> 6) & 7);
    const std::vector<AccessEntry> entries = EntriesOf(file);
    std::uint32_t named = 0;
    if (EntryOf(entries, false, user, &named))
        return Within(wanted, named);
    bool inAGroup = false;
    for (const AccessEntry &entry : entries) {
        if (entry.group && fs.UserInGroup(user, entry.id)) {
            if (Within(wanted, entry.permissions))
                return true;
            inAGroup = true;
        }
    }
    return !inAGroup && Within(wanted, file.permissions & 7);
}

bool GrantsNoMore(const FileStatus &file, const FileStatus &than)
{
    const std::uint32_t others = file.permissions & 7;
    if (!Within(others, than.permissions & 7))
        return false;
    const std::vector<AccessEntry> entries = EntriesOf(file);
    const std::vector<AccessEntry> thanEntries = EntriesOf(than);
    // The most anyone but the owner has of the file.
    std::uint32_t most = others;
    for (const AccessEntry &entry : entries)
        most |= entry.permissions;
    // Whoever an entry of the file grants something is granted as much by the other file's entry
    // of the same user or group: one who falls under it falls under that one too.
    for (const AccessEntry &entry : entries) {
        // A named entry of either owner is never looked at for that owner.
        if (entry.permissions == 0 || (!entry.group && (entry.id == than.owner || entry.id == file.owner)))
            continue;
        std::uint32_t granted = 0;
        if (!EntryOf(thanEntries, entry.group, entry.id, &granted) || !Within(entry.permissions, granted))
            return false;
    }
    // Whoever the other file names (and so keeps from its other bits) is named here too, or gets
    // no more here than there whatever entry they fall under.
    for (const AccessEntry &entry : thanEntries) {
        if (!entry.group && (entry.id == than.owner || entry.id == file.owner))
            continue;
        std::uint32_t granted = 0;
        if (EntryOf(entries, entry.group, entry.id, &granted) ? !Within(granted, entry.permissions)
                                                              : !Within(most, entry.permissions))
            return false;
    }
    return true;
}

}  // namespace tallimor
