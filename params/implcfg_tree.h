// Helpers the configuration store's files share: dotted keys as tree paths,
// number conversion in the classic locale, and the tree's INI and JSON forms.
#pragma once

#include <locale>
#include <string>
#include <string_view>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/stream_translator.hpp>

namespace pharnox {

inline boost::property_tree::ptree::path_type treePath(std::string_view key)
{
    return boost::property_tree::ptree::path_type(std::string(key), '.');
}

// Numbers are decimal text without digit grouping, whatever locale the host
// application has made global.
template <typename T>
boost::property_tree::stream_translator<char, std::char_traits<char>, std::allocator<char>, T> numberTranslator()
{
    return boost::property_tree::stream_translator<char, std::char_traits<char>, std::allocator<char>, T>(
        std::locale::classic());
}

// The tree as INI text (kind 'i') or JSON text (kind 'j'). Throws
// boost::property_tree::ptree_error when the form cannot hold the tree (data
// on the root, an entry with both a value and children, INI deeper than two
// levels, duplicate INI keys, and names or values an INI file would give
// back changed: a key with '=', a line break, a leading ';', '#' or '[' or
// surrounding blanks, a value with a line break; for JSON, a name or value
// that is not UTF-8).
std::string treeText(const boost::property_tree::ptree& tree, char kind);

}  // namespace pharnox
