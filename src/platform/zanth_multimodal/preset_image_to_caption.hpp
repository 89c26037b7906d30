/*
 * Supplies the compile-time system and user prompt texts for captioning, which both ask for one
 * caption per line.
 */
#pragma once
// The preset caption prompts. The user prompt names the four request values.
#include <string_view>

namespace zanth_multimodal::preset_image_to_caption {

inline constexpr std::string_view DEFAULT_SYSTEM_PROMPT =
    "You write captions for images taken from documents. Describe only what the image shows and what the "
    "given context supports; never invent names, numbers or facts. Write each caption on its own line, "
    "with no numbering, bullets or extra commentary.";

// The names in braces are placeholders and must match the keys of the values given to the prompt
// builder; renaming one here alone would leave it without a value.
inline constexpr std::string_view DEFAULT_USER_PROMPT =
    "Image one-liner: {image_one_liner}\n"
    "Image description: {image_description}\n"
    "Domain knowledge: {domain_knowledge}\n"
    "\n"
    "Write {number_of_captions} different captions for the attached image, one per line. Any further "
    "attached pictures show the page the image comes from and serve as context only.";

}  // namespace zanth_multimodal::preset_image_to_caption
