#pragma once
// Texts for the terminal go out in UTF-8 whatever the locale says; on Windows the console is
// told so first.
#include <QString>
#include <cstdio>

namespace terminal {

void write(std::FILE* stream, const QString& text);

} // namespace terminal
