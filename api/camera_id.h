// Camera id strings: the one text by which an application names a device on
// any transport. An optional flag character ("$" or "@") and the parameter
// tail (from the first ";") are split off at open; the rest's prefix picks
// the transport: "~", "ip:", "mac:" network; "|" PCIe; "^" GenTL; "sn:" and
// "name:" any transport; a "\" device path or an "<index>-<pid>" legacy id
// USB.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pharnox {

// The parameter items a leading flag character stands for: "$" gives
// "wb=rgb;ae=false", "@" gives "wb=rgb"; any other character none (null).
const char* camIdFlagItems(char flag);

// Splits an id for open: camId is the id without its flag character and its
// parameter tail; param receives the flag's items, then the tail with its
// leading ";". Both are appended to, as the caller may have started param.
void SplitCamId(const char* id, std::string& camId, std::string& param);

// The id the by-id operations use: one leading "!", "@", "$" or "%" removed
// and everything from the first ";" cut off; "" for null.
std::string NormalizeCamId(const char* id);

// Vendor and product id of a USB device path, read as "\\?\usb#vid_%04hx&
// pid_%04hx" or, failing that, "\\?\USB#VID_%04hx&PID_%04hx": true when
// both were read and neither is 0. Numbers read are stored either way.
bool ParsePidVid(const char* path, uint16_t* vid, uint16_t* pid);

// A network camera id: "~" first, or the lower-case prefix "ip:" or "mac:".
bool IsGigeCamId(std::string_view camId);

}  // namespace pharnox
