#pragma once

namespace opc {

/// Permission bits of a file-system entry, as POSIX lays them out.
struct Perms {
    enum Perms_tag : unsigned int {
        no_perms = 0,
        owner_read = 0400,
        owner_write = 0200,
        owner_exe = 0100,
        owner_all = 0700,
        group_read = 040,
        group_write = 020,
        group_exe = 010,
        group_all = 070,
        others_read = 04,
        others_write = 02,
        others_exe = 01,
        others_all = 07,
        all_all = 0777,
        set_uid_on_exe = 04000,
        set_gid_on_exe = 02000,
        sticky_bit = 01000,
        perms_mask = 07777,
        perms_not_known = 0xFFFF,  // 65535: the permissions are unknown
    };
};

}  // namespace opc
