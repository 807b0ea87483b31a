// Camera id strings: flag characters, the parameter tail and the transport
// prefixes.
#include "api/camera_id.h"

#include <cstdio>

namespace pharnox {

// Takes camera id text apart with plain string work and keeps no state between calls. Opening
// needs what the flag character and the tail say, so SplitCamId turns both into parameter text;
// NormalizeCamId drops them, leaving the bare id.
const char* camIdFlagItems(char flag)
{
    switch (flag) {
    case '$':
        return "wb=rgb;ae=false";
    case '@':
        return "wb=rgb";
    default:
        return nullptr;
    }
}

void SplitCamId(const char* id, std::string& camId, std::string& param)
{
    camId = id != nullptr ? id : "";
    if (!camId.empty()) {
        if (const char* items = camIdFlagItems(camId[0])) {
            param += items;
            camId.erase(0, 1);
        }
    }
    const size_t semicolon = camId.find(';');
    if (semicolon != std::string::npos) {
        // With an empty param, "$abc;x=1" leaves camId "abc" and param "wb=rgb;ae=false;x=1": the
        // kept ";" separates the flag's items from the tail.
        param.append(camId, semicolon, std::string::npos);
        camId.resize(semicolon);
    }
}

std::string NormalizeCamId(const char* id)
{
    if (id == nullptr)
        return {};
    std::string out = id;
    if (!out.empty() && (out[0] == '!' || out[0] == '@' || out[0] == '$' || out[0] == '%'))
        out.erase(0, 1);
    const size_t semicolon = out.find(';');
    if (semicolon != std::string::npos)
        out.resize(semicolon);
    return out;
}

bool ParsePidVid(const char* path, uint16_t* vid, uint16_t* pid)
{
    if (path == nullptr)
        return false;
    unsigned short v = 0, p = 0;
    int n = std::sscanf(path, "\\\\?\\usb#vid_%04hx&pid_%04hx", &v, &p);
    if (n != 2) {
        // Literal characters in a sscanf format match case-sensitively, hence the second pattern;
        // the reset drops a vendor id the first one read alone.
        v = 0;
        p = 0;
        n = std::sscanf(path, "\\\\?\\USB#VID_%04hx&PID_%04hx", &v, &p);
    }
    if (n >= 1)
        *vid = v;
    if (n >= 2)
        *pid = p;
    return n == 2 && v != 0 && p != 0;
}

bool IsGigeCamId(std::string_view camId)
{
    return camId.starts_with('~') || camId.starts_with("ip:") || camId.starts_with("mac:");
}

}  // namespace pharnox
