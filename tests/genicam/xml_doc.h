// Helpers of the GenICam tests: a document around a body of definitions, the
// fixture folder, and a node rendered as one comparable line.
#pragma once

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "genicam/tl_xml.h"

namespace pharnox::test {

inline std::string xmlDoc(const std::string& body)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"Test\" VendorName=\"PharNox\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n" +
           body + "\n</RegisterDescription>\n";
}

inline std::string fixturePath(const std::string& name)
{
    return std::string(PHARNOX_GENICAM_DATA) + "/" + name;
}

inline std::string readFixture(const std::string& name)
{
    std::ifstream in(fixturePath(name), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// kind, register (address, length, byte order, whether it has one) and the
// kind's constants, in one line that a test can compare with a literal.
inline std::string describe(const TLNode& n)
{
    char buf[256];
    std::snprintf(buf, sizeof buf, "%s k%u u%u e%u a0x%llx l%u r%d", n.name.c_str(), unsigned(n.kind),
                  unsigned(n.unsignedFlag), n.endianness, static_cast<unsigned long long>(n.address), n.length,
                  n.hasRegister ? 1 : 0);
    std::string s = buf;
    switch (n.kind) {
    case TLNodeKind::Integer:
        std::snprintf(buf, sizeof buf, " max%u min%u def%u inc%u val%u", n.integer.max, n.integer.min,
                      n.integer.def, n.integer.inc, n.integer.value);
        s += buf;
        break;
    case TLNodeKind::Float:
        std::snprintf(buf, sizeof buf, " max%g min%g def%g val%g", n.real.max, n.real.min, n.real.def,
                      n.real.value);
        s += buf;
        break;
    case TLNodeKind::Command:
        std::snprintf(buf, sizeof buf, " cmd%u", n.commandValue);
        s += buf;
        break;
    case TLNodeKind::Enumeration:
        std::snprintf(buf, sizeof buf, " val%u def%u", n.enumeration.value, n.enumeration.def);
        s += buf;
        for (const TLEnumEntry& e : n.enumeration.entries)
            s += " " + e.name + "=" + std::to_string(e.value);
        break;
    case TLNodeKind::Boolean:
        std::snprintf(buf, sizeof buf, " on%u off%u def%u", n.boolean.onValue, n.boolean.offValue,
                      n.boolean.def);
        s += buf;
        break;
    case TLNodeKind::String:
        break;
    }
    return s;
}

inline std::string describe(const TLXml& map)
{
    std::string s;
    for (const auto& [name, node] : map.nodes())
        s += describe(node) + "\n";
    return s;
}

}  // namespace pharnox::test
