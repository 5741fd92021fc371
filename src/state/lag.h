#pragma once
// The lag from a frame's end to the set: a base less the user's offset, which
// stays within a fixed range either way.
namespace zr806::lag {

inline constexpr int kBaseMs = 650;
inline constexpr int kMaxOffsetMs = 250;

}  // namespace zr806::lag
