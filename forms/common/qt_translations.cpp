/*
 * Loads Qt's Russian texts and installs them for the application, leaving ownership of the
 * translator with the caller.
 */
#include "forms/common/qt_translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace forms {

QString qtRussianCatalogue()
{
    return QDir(QLibraryInfo::path(QLibraryInfo::TranslationsPath))
        .filePath(QStringLiteral("qtbase_ru.qm"));
}

std::unique_ptr<QTranslator> installQtRussianTexts()
{
    auto translator = std::make_unique<QTranslator>();
    // On either failure the unique_ptr deletes the translator on return.
    if (!translator->load(qtRussianCatalogue()) || !QCoreApplication::installTranslator(translator.get()))
        return nullptr;
    return translator;
}

} // namespace forms
