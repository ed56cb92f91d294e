/*
 * Builds the packaged seed skill manifest as three key="value" lines, with the name and version
 * taken from constants and the source fixed to packaged-local.
 */
#include "kiv_seed_skill/manifest.h"

namespace kiv_seed_skill {

std::string packaged_seed_skill_manifest() {
    std::string text;
    text += "name=\"";
    text += kSeedSkillName;
    text += "\"\nversion=\"";
    text += kSeedSkillVersion;
    text += "\"\nsource=\"packaged-local\"\n";
    return text;
}

}  // namespace kiv_seed_skill
