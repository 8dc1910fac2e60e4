/*
 * Chooses between Chinese and English from a setting and a locale, then installs the matching
 * translators in the application. Install records the choice in the file-wide g_current, which
 * CurrentUiLanguage and CaptionedSkinFile read, so both give the Chinese answer until Install has
 * run.
 */
#include "shell/Translations.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibraryInfo>

namespace {
UiLanguage g_current = UiLanguage::Chinese;
}  // namespace

UiLanguage ChooseUiLanguage(QStringView setting, const QLocale& locale) {
    // A forced value decides before the locale is looked at; any other text, "auto" included,
    // falls through to it.
    if (setting.compare(u"zh", Qt::CaseInsensitive) == 0) return UiLanguage::Chinese;
    if (setting.compare(u"en", Qt::CaseInsensitive) == 0) return UiLanguage::English;
    const QStringList languages = locale.uiLanguages();
    // Only the first preferred language counts: a list of "fr-FR", "zh-CN" gives English.
    const QString first = languages.isEmpty() ? locale.name() : languages.first();
    return first.startsWith(u"zh", Qt::CaseInsensitive) ? UiLanguage::Chinese : UiLanguage::English;
}

UiLanguage CurrentUiLanguage() {
    return g_current;
}

QString CaptionedSkinFile(const QString& skinFolder, const QString& name) {
    if (g_current == UiLanguage::English) {
        const QString english = skinFolder + "/en/" + name;
        if (QFileInfo::exists(english)) return english;
    }
    return skinFolder + "/" + name;
}

QStringList TranslationFolders(const QString& programFolder) {
    QStringList folders;
    // applicationDirPath needs an existing application object; without one only the program folder
    // is listed.
    if (QCoreApplication::instance())
        folders << QCoreApplication::applicationDirPath() + "/../share/lumora/translations";
    folders << programFolder + "/translations";
    return folders;
}

bool CTranslations::Install(QStringView setting, const QLocale& locale,
                            const QStringList& folders) {
    // Both translators are taken out first, so a repeated call does not leave the previous
    // language's texts installed.
    QCoreApplication::removeTranslator(&m_qt);
    QCoreApplication::removeTranslator(&m_program);
    m_language = ChooseUiLanguage(setting, locale);
    g_current = m_language;

    // Qt's texts are English already; a forced Chinese takes Qt's Chinese
    // ones unless the locale names a Chinese of its own (zh_TW keeps its own).
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (m_language == UiLanguage::Chinese) {
        // Passing "auto" asks what the locale alone would give, apart from a forced "zh".
        const bool localeChinese = ChooseUiLanguage(u"auto", locale) == UiLanguage::Chinese;
        const QLocale chinese = localeChinese ? locale : QLocale(QLocale::Chinese, QLocale::China);
        if (m_qt.load(chinese, "qtbase", "_", qtFolder)) QCoreApplication::installTranslator(&m_qt);
        return true;
    }
    // With "en" forced, Qt keeps its built-in English; under "auto" a French locale gets Qt's
    // French buttons beside the program's English texts.
    if (setting.compare(u"en", Qt::CaseInsensitive) != 0 &&
        m_qt.load(locale, "qtbase", "_", qtFolder))
        QCoreApplication::installTranslator(&m_qt);
    // The first folder that loads wins, so the order of the list sets the priority.
    for (const QString& folder : folders) {
        if (m_program.load("lumora_en", folder)) {
            QCoreApplication::installTranslator(&m_program);
            return true;
        }
    }
    // The language stays English in m_language and g_current even though no program texts were
    // loaded.
    return false;
}

CTranslations::~CTranslations() {
    // g_current outlives this object, so it goes back to its starting value.
    g_current = UiLanguage::Chinese;
}
