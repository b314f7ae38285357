// The keywords of cell tables, lists and file-system operations (the RC_ and
// KM_ families): filling the pass's cell table from the input or from the
// field text, reading cells, rows and columns of it, the greatest and least
// item of a list, cutting character positions out of lines, and copying,
// deleting and listing files.
#pragma once

namespace morv {

class KeywordRegistry;

// Binds every RC_ and KM_ row this family carries out.
void RegisterCellTableKeywords(KeywordRegistry& registry);

}  // namespace morv
