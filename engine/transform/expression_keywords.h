// The expressions family of field-rule keywords: comparisons and
// conditional values, arithmetic, the engine-wide variables, facts about the
// current input and output, counters, and the file keywords.
#pragma once

namespace morv {

class KeywordRegistry;

// Binds every keyword of the family (both files: expression_keywords.cpp
// and file_keywords.cpp).
void RegisterExpressionKeywords(KeywordRegistry& registry);

// The file keywords alone (file_keywords.cpp).
void RegisterFileKeywords(KeywordRegistry& registry);

}  // namespace morv
