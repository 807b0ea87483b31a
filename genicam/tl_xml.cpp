// Building a node map: parse with pugixml, walk "RegisterDescription" in
// document order without recursion, keep the features the names table
// knows, resolve pValue and pAddress one level deep.
#include "genicam/tl_xml.h"

#include <pugixml.hpp>

#include <cfloat>
#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "genicam/xml_number.h"
#include "sdk/log.h"

namespace pharnox {
namespace {

// The element names that can define a feature; every other element is a
// container that is walked into.
struct KindElement {
    std::string_view element;
    // Kinds a feature of this element may have in a names table.
    TLNodeKind accepts[2];
};

constexpr KindElement kKindElements[] = {
    {"Integer", {TLNodeKind::Integer, TLNodeKind::Boolean}},
    {"IntReg", {TLNodeKind::Integer, TLNodeKind::Integer}},
    {"Enumeration", {TLNodeKind::Enumeration, TLNodeKind::Boolean}},
    {"StringReg", {TLNodeKind::String, TLNodeKind::String}},
    {"String", {TLNodeKind::String, TLNodeKind::String}},
    {"Command", {TLNodeKind::Command, TLNodeKind::Command}},
    {"Boolean", {TLNodeKind::Boolean, TLNodeKind::Boolean}},
    {"Float", {TLNodeKind::Float, TLNodeKind::Float}},
    {"FloatReg", {TLNodeKind::Float, TLNodeKind::Float}},
};

const KindElement* kindElement(std::string_view name)
{
    for (const KindElement& k : kKindElements)
        if (k.element == name)
            return &k;
    return nullptr;
}

bool isIntegral(TLNodeKind kind)
{
    return kind == TLNodeKind::Integer || kind == TLNodeKind::Command || kind == TLNodeKind::Enumeration ||
           kind == TLNodeKind::Boolean;
}

// An element's text: its text and CDATA children joined.
std::string textOf(pugi::xml_node element)
{
    std::string text;
    for (pugi::xml_node child = element.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
    return text;
}

std::string childText(pugi::xml_node element, const char* name)
{
    return textOf(element.child(name));
}

uint32_t childUint32(pugi::xml_node element, const char* name)
{
    return xmlUint32(childText(element, name));
}

// A double as a float without leaving float's range (which would be
// undefined): beyond it the value becomes an infinity.
float narrowToFloat(double value)
{
    if (std::isfinite(value) && std::fabs(value) > FLT_MAX)
        return value > 0 ? INFINITY : -INFINITY;
    return static_cast<float>(value);
}

// Pre-order walk of the elements under root, in document order, with no
// recursion (a document may nest as deep as it is long). visit returns
// whether to walk into the element.
template <typename Visit>
void walkElements(pugi::xml_node root, Visit&& visit)
{
    pugi::xml_node n = root.first_child();
    while (n) {
        const bool descend = n.type() == pugi::node_element && visit(n);
        if (descend && n.first_child()) {
            n = n.first_child();
            continue;
        }
        while (n != root && !n.next_sibling())
            n = n.parent();
        if (n == root)
            break;
        n = n.next_sibling();
    }
}

// An upper bound of the element count, read off the text before any tree is
// built: every element starts with '<' and a name character.
size_t elementStarts(std::string_view xml)
{
    size_t count = 0;
    for (size_t i = xml.find('<'); i != std::string_view::npos; i = xml.find('<', i + 1)) {
        const char next = i + 1 < xml.size() ? xml[i + 1] : '/';
        if (next != '/' && next != '!' && next != '?')
            ++count;
    }
    return count;
}

}  // namespace

// One pass over one document: the search root, the index that answers the
// by-name searches, and the node map being filled.
class TLXml::Walker {
public:
    Walker(TLXml& map, pugi::xml_node root) : map_(map), root_(root) { buildIndex(); }

    void run()
    {
        walkElements(root_, [this](pugi::xml_node element) { return parseElement(element); });
    }

private:
    // The first node-kind element of each Name, as a depth-first search in
    // document order finds it: node-kind elements are not walked into, so a
    // definition nested inside another is never found (nor walked).
    void buildIndex()
    {
        std::string_view firstPlain;
        walkElements(root_, [&](pugi::xml_node element) {
            if (std::string_view(element.name()) == "Port") {
                const std::string_view name = element.attribute("Name").value();
                const bool chunkOrEvent = element.child("ChunkID") || element.child("pChunkID") ||
                                          element.child("EventID");
                if (name == kDevicePort)
                    devicePort_ = name;
                else if (firstPlain.empty() && !chunkOrEvent)
                    firstPlain = name;
                return true;
            }
            if (!kindElement(element.name()))
                return true;
            if (pugi::xml_attribute name = element.attribute("Name"))
                index_.try_emplace(name.value(), element);
            return false;
        });
        // The device's port goes by its standard name; a document that names
        // it otherwise has it as its one port for neither chunk nor event data.
        if (devicePort_.empty())
            devicePort_ = firstPlain;
    }

    // The value of a node that is a constant: a node-kind element with its
    // own Value and nothing that would read it from elsewhere.
    std::optional<uint64_t> constantValue(std::string_view name) const
    {
        const pugi::xml_node element = findElementByName(name);
        if (!element || element.child("pValue") || !element.child("Value"))
            return std::nullopt;
        return xmlUint64(textOf(element.child("Value")));
    }

    // address += value; a sum past 2^64 marks the node.
    static void addToAddress(TLNode& node, uint64_t value)
    {
        if (__builtin_add_overflow(node.address, value, &node.address))
            node.addressWraps = true;
    }

    // A register indexed by a selector lies Index x Offset past its address.
    // The map evaluates only a constant index (and step): a selector whose
    // value lives in a register leaves the feature without a register.
    void applyIndex(pugi::xml_node element, TLNode& node)
    {
        for (pugi::xml_node ix = element.child("pIndex"); ix; ix = ix.next_sibling("pIndex")) {
            std::optional<uint64_t> step;
            if (pugi::xml_attribute offset = ix.attribute("Offset"))
                step = xmlUint64(offset.value());
            else if (pugi::xml_attribute pOffset = ix.attribute("pOffset"))
                step = constantValue(pOffset.value());
            else if (pugi::xml_node length = element.child("Length"))
                step = xmlUint32(textOf(length));   // the registers lie back to back
            const std::optional<uint64_t> index = constantValue(textOf(ix));
            uint64_t distance = 0;
            if (!index || !step) {
                node.hasRegister = false;
            } else if (__builtin_mul_overflow(*index, *step, &distance)) {
                node.addressWraps = true;
            } else {
                addToAddress(node, distance);
            }
        }
    }

    pugi::xml_node findElementByName(std::string_view name) const
    {
        const auto it = index_.find(name);
        return it == index_.end() ? pugi::xml_node() : it->second;
    }

    // The "Value" child of the node-kind element of that Name; empty when
    // there is no such element or it has no Value.
    pugi::xml_node findValueByName(std::string_view name) const
    {
        return findElementByName(name).child("Value");
    }

    bool parseElement(pugi::xml_node element)
    {
        const KindElement* k = kindElement(element.name());
        if (!k)
            return true;
        const pugi::xml_attribute nameAttr = element.attribute("Name");
        if (!nameAttr)
            return false;
        const std::string_view name = nameAttr.value();
        const std::optional<TLNodeKind> kind = map_.names_->find(name);
        if (!kind)
            return false;
        if (k->accepts[0] != *kind && k->accepts[1] != *kind) {
            PHARNOX_TRACE("%s: type mismatch, %s", "parse", nameAttr.value());
            return false;
        }
        checkNode(*kind, std::string(name), element);
        return false;
    }

    // Address, length and byte order of one element into node. False when an
    // address does not convert (the node is dropped). A pAddress that names
    // no constant leaves the register unknown.
    bool readRegisterAttrs(TLNodeKind kind, pugi::xml_node element, TLNode& node, bool& addressed)
    {
        for (pugi::xml_node a = element.child("Address"); a; a = a.next_sibling("Address")) {
            const std::optional<uint64_t> v = xmlUint64(textOf(a));
            if (!v)
                return badAddress(node);
            addToAddress(node, *v);
            addressed = true;
        }
        for (pugi::xml_node p = element.child("pAddress"); p; p = p.next_sibling("pAddress")) {
            const pugi::xml_node value = findValueByName(textOf(p));
            if (!value) {
                node.hasRegister = false;
                continue;
            }
            const std::optional<uint64_t> v = xmlUint64(textOf(value));
            if (!v)
                return badAddress(node);
            addToAddress(node, *v);
            addressed = true;
        }
        applyIndex(element, node);
        // Chunk and event data come through ports of their own, which the
        // transports do not have: only the device's port is reached.
        if (pugi::xml_node port = element.child("pPort");
            port && !devicePort_.empty() && textOf(port) != devicePort_)
            node.hasRegister = false;
        if (kind == TLNodeKind::Float)
            return true;
        if (pugi::xml_node length = element.child("Length"))
            node.length = xmlUint32(textOf(length));
        if (!isIntegral(kind))
            return true;
        if (pugi::xml_node endian = element.child("Endianess")) {
            const std::string text = textOf(endian);
            if (text == "BigEndian")
                node.endianness = 0;
            else if (text == "LittleEndian")
                node.endianness = 1;
        }
        if (pugi::xml_node sign = element.child("Sign"))
            node.unsignedFlag = textOf(sign) == "Signed" ? 0 : 1;
        return true;
    }

    bool badAddress(const TLNode& node)
    {
        PHARNOX_TRACE("%s: %s, bad address", "checkNode", node.name.c_str());
        return false;
    }

    std::optional<uint32_t> defValue(const std::string& name) const
    {
        const pugi::xml_node value = findValueByName(name + "Def");
        if (!value)
            return std::nullopt;
        return xmlUint32(textOf(value));
    }

    void checkNode(TLNodeKind kind, std::string name, pugi::xml_node element)
    {
        TLNode node;
        node.name = std::move(name);
        node.kind = kind;
        if (isIntegral(kind)) {
            node.endianness = 1;
            node.unsignedFlag = 1;
        }
        bool addressed = false;
        if (!readRegisterAttrs(kind, element, node, addressed))
            return;

        switch (kind) {
        case TLNodeKind::Integer:
            node.integer.value = childUint32(element, "Value");
            node.integer.max = childUint32(element, "Max");
            node.integer.min = childUint32(element, "Min");
            node.integer.inc = childUint32(element, "Inc");
            node.integer.def = defValue(node.name).value_or(0);
            break;
        case TLNodeKind::Float: {
            if (pugi::xml_node value = element.child("Value")) {
                const std::optional<float> v = xmlFloat(textOf(value));
                if (!v) {
                    PHARNOX_TRACE("%s: %s, bad value", "checkNode", node.name.c_str());
                    return;
                }
                node.real.value = *v;
            }
            node.real.max = narrowToFloat(xmlDoublePrefix(childText(element, "Max")));
            node.real.min = narrowToFloat(xmlDoublePrefix(childText(element, "Min")));
            if (pugi::xml_node def = findValueByName(node.name + "Def"))
                node.real.def = narrowToFloat(xmlDoublePrefix(textOf(def)));
            break;
        }
        case TLNodeKind::Command:
            node.commandValue = childUint32(element, "CommandValue");
            break;
        case TLNodeKind::Enumeration:
            for (pugi::xml_node e = element.child("EnumEntry"); e; e = e.next_sibling("EnumEntry")) {
                const pugi::xml_attribute entryName = e.attribute("Name");
                const pugi::xml_node value = e.child("Value");
                if (entryName && value)
                    node.enumeration.entries.push_back({entryName.value(), xmlUint32(textOf(value))});
            }
            if (!node.enumeration.entries.empty()) {
                node.enumeration.def = defValue(node.name).value_or(node.enumeration.entries.front().value);
                if (pugi::xml_node value = element.child("Value"))
                    node.enumeration.value = xmlUint32(textOf(value));
            }
            break;
        case TLNodeKind::Boolean:
            if (pugi::xml_node on = element.child("OnValue"))
                node.boolean.onValue = static_cast<uint8_t>(xmlUint32(textOf(on)));
            node.boolean.offValue = static_cast<uint8_t>(childUint32(element, "OffValue"));
            node.boolean.def = static_cast<uint8_t>(defValue(node.name).value_or(0));
            break;
        case TLNodeKind::String:
            break;
        }

        // One level of indirection: the register element pValue names. A
        // pValue naming anything else (a formula, a bit field) leaves the
        // feature without a register we could move.
        if (pugi::xml_node pValue = element.child("pValue")) {
            const pugi::xml_node target = findElementByName(textOf(pValue));
            if (!target)
                node.hasRegister = false;
            else if (!readRegisterAttrs(kind, target, node, addressed))
                return;
        }
        if (!addressed)
            node.hasRegister = false;

        if (kind == TLNodeKind::String) {
            if (node.length == 0) {
                PHARNOX_TRACE("%s: %s, zero length", "checkNode", node.name.c_str());
                return;
            }
            if (node.length > kMaxStringLength) {
                PHARNOX_TRACE("%s: %s, too long, %u", "checkNode", node.name.c_str(), node.length);
                return;
            }
        } else if (isIntegral(kind)) {
            if (node.length == 0)
                node.length = 4;
            if (node.length != 1 && node.length != 2 && node.length != 4 && node.length != 8) {
                PHARNOX_TRACE("%s: %s, bad length", "checkNode", node.name.c_str());
                return;
            }
            if (kind == TLNodeKind::Enumeration && node.enumeration.entries.empty()) {
                PHARNOX_TRACE("%s: %s, enum empty", "checkNode", node.name.c_str());
                return;
            }
        }
        // The first accepted definition in document order wins.
        const std::string key = node.name;
        map_.nodes_.try_emplace(key, std::move(node));
    }

    static constexpr std::string_view kDevicePort = "Device";

    TLXml& map_;
    pugi::xml_node root_;
    std::unordered_map<std::string_view, pugi::xml_node> index_;
    std::string_view devicePort_;   // empty: the document names no port
};

TLXml::TLXml(std::string_view xml, const TLFeatureTable& names) : names_(&names)
{
    try {
        if (xml.size() > kMaxXmlBytes) {
            PHARNOX_TRACE("%s: too large, %zu", "TLXml", xml.size());
            return;
        }
        if (elementStarts(xml) > kMaxXmlElements) {
            PHARNOX_TRACE("%s: too many elements", "TLXml");
            return;
        }
        // Default options: no DOCTYPE processing, so no entity expansion and
        // nothing fetched; the parser itself does not recurse.
        pugi::xml_document doc;
        const pugi::xml_parse_result result = doc.load_buffer(xml.data(), xml.size());
        if (!result) {
            PHARNOX_TRACE("%s: ex = %s", "TLXml", result.description());
            return;
        }
        PHARNOX_TRACE("%s: read xml ok", "TLXml");
        const pugi::xml_node root = doc.child("RegisterDescription");
        if (!root)
            return;
        Walker(*this, root).run();
        PHARNOX_TRACE("%s: parse ok, %u", "TLXml", static_cast<unsigned>(nodes_.size()));
        status_ = S_OK;
    } catch (const std::exception& e) {
        PHARNOX_TRACE("%s: ex = %s", "TLXml", e.what());
        nodes_.clear();
        status_ = E_FAIL;
    }
}

TLXml::~TLXml() = default;

const TLNode* TLXml::findNode(std::string_view name) const
{
    const auto it = nodes_.find(name);
    return it == nodes_.end() ? nullptr : &it->second;
}

const std::string* TLXml::matchNode(std::string_view text) const
{
    if (const auto it = nodes_.find(text); it != nodes_.end())
        return &it->first;
    for (const auto& [name, node] : nodes_)
        if (name.find(text) != std::string::npos)
            return &name;
    return nullptr;
}

}  // namespace pharnox
