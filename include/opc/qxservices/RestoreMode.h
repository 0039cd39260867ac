#pragma once

#include <cstdint>

namespace opc {
namespace qxservices {

/// What extraction restores of a file besides its content. Folders and links are extracted
/// the same way in both modes, and never get a recorded time or permissions.
enum class RestoreMode : std::int32_t {
    /// The content alone.
    ContentOnly = 0,
    /// The content, then the recorded last-modified time, then the recorded permissions
    /// (each only when known; without the set-user-id, set-group-id and sticky bits).
    ContentAndAttributes = 1,
};

}  // namespace qxservices
}  // namespace opc
