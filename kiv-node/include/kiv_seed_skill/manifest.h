#pragma once
// The packaged local seed skill: its identity and the manifest text that
// enabling it writes into the node's status directory.

#include <string>
#include <string_view>

namespace kiv_seed_skill {

inline constexpr std::string_view kSeedSkillName = "kiv-seed-skill";
inline constexpr std::string_view kSeedSkillVersion = "0.1.0";
inline constexpr std::string_view kSeedSkillSource = "packaged-local";

// Three key="value" lines (name, version, source), each ended by a line feed.
std::string packaged_seed_skill_manifest();

}  // namespace kiv_seed_skill
