#pragma once

// Deterministic mutations of packages: raw bytes of the ZIP file, single entries of it, and
// the XML text of an entry. Every mutation appends a line to a log, so a failing case can be
// told and rebuilt from its seed.

#include "ZipEntries.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qxrobust {

/// A small fixed-seed generator (SplitMix64): the same seed gives the same cases everywhere.
class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next();
    /// Uniform enough in [0, bound); bound > 0.
    std::size_t below(std::size_t bound) { return static_cast<std::size_t>(next() % bound); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& values) {
        return values[below(values.size())];
    }

private:
    std::uint64_t state_;
};

/// Paths a hostile value may aim at: the absolute path of a folder beside the extraction root
/// that must stay empty, and the relative climb from the root to it.
struct Targets {
    std::string siblingAbsolute;  // e.g. /tmp/x/sibling
    std::string siblingRelative;  // e.g. ../sibling
};

/// Values that stress the readers of paths, permissions, dates, content types and texts.
std::string hostileValue(Rng& rng, const Targets& targets);

/// One to three structural or value mutations of an XML text.
std::string mutateXml(const std::string& xml, Rng& rng, const Targets& targets, std::string& log);

/// Raw damage of a ZIP file: bit flips, overwrites, inserts, deletes, truncation.
std::string mutateBytes(const std::string& zip, Rng& rng, std::string& log);

/// Entry-level damage: hostile renames, drops, case-equivalent duplicates, whole-entry
/// replacements.
void mutateEntries(ZipEntries& entries, Rng& rng, const Targets& targets, std::string& log);

/// At most max bytes of text for a log: printable ASCII as it is, other bytes as \xHH.
std::string printable(const std::string& text, std::size_t max = 120);

/// True for the entries that hold XML (.xml and .rels).
bool isXmlEntry(const std::string& name);

}  // namespace qxrobust
