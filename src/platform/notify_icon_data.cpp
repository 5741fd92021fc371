/*
 * Converts the record to and from its 88-byte image. Fields are moved byte by byte at fixed
 * offsets, so neither the machine's byte order nor the struct's padding affects the result.
 */
#include "platform/notify_icon_data.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace zr806 {

namespace {
// Six fields of four bytes come first; 24 plus the 64 of szTip makes 88.
constexpr std::size_t kTipOffset = 24;

void Put32(std::uint8_t* at, std::uint32_t v) {
  // Lowest byte first: 0x12345678 is stored as 78 56 34 12.
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t Get32(const std::uint8_t* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return v;
}
}  // namespace

std::array<std::uint8_t, kNotifyIconDataSize> NOTIFYICONDATA::Bytes() const {
  std::array<std::uint8_t, kNotifyIconDataSize> out{};
  const std::uint32_t fields[] = {cbSize, hWnd, uID, uFlags, uCallbackMessage, hIcon};
  for (std::size_t i = 0; i < 6; ++i) Put32(out.data() + 4 * i, fields[i]);
  // All 64 bytes are copied, including those after the NUL.
  std::memcpy(out.data() + kTipOffset, szTip.data(), szTip.size());
  return out;
}

std::optional<NOTIFYICONDATA> NOTIFYICONDATA::FromBytes(
    std::span<const std::uint8_t, kNotifyIconDataSize> bytes) {
  NOTIFYICONDATA r;
  r.cbSize = Get32(bytes.data());
  if (r.cbSize != kNotifyIconDataSize) return std::nullopt;
  r.hWnd = Get32(bytes.data() + 4);
  r.uID = Get32(bytes.data() + 8);
  r.uFlags = Get32(bytes.data() + 12);
  r.uCallbackMessage = Get32(bytes.data() + 16);
  r.hIcon = Get32(bytes.data() + 20);
  std::memcpy(r.szTip.data(), bytes.data() + kTipOffset, r.szTip.size());
  return r;
}

std::string NOTIFYICONDATA::Tip() const {
  // Without a NUL the search stops at the end, and all 64 characters are returned.
  const auto end = std::find(szTip.begin(), szTip.end(), '\0');
  return std::string(szTip.begin(), end);
}

}  // namespace zr806
