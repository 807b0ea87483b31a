// The body of the INI and JSON settings-text targets: the text is parsed as
// a settings store parses its file, and whatever parses must export in both
// forms or be refused, and an export must read back; an INI export of a tree
// read from INI reads back as the same tree.
#pragma once

#include <boost/property_tree/ptree.hpp>

#include "fuzz_env.h"
#include "params/implcfg.h"
#include "params/implcfg_tree.h"

namespace pharnox::fuzz {

inline int settingsText(const uint8_t* data, size_t size, char kind)
{
    Implcfg::Tree tree;
    if (!Implcfg::CfgStr(text(data, size), kind, tree))
        return 0;
    for (const char form : {'i', 'j'}) {
        std::string exported;
        try {
            exported = treeText(tree, form);
        } catch (const boost::property_tree::ptree_error&) {
            continue;  // refused: the form cannot hold this tree
        }
        Implcfg::Tree back;
        if (!Implcfg::CfgStr(exported, form, back))
            fail("an exported store does not read back");
        if (form == 'i' && kind == 'i' && back != tree)
            fail("an INI store reads back changed");
    }
    return 0;
}

}  // namespace pharnox::fuzz
