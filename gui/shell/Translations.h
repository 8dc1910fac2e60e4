#pragma once
// The language of the windows. The program's own texts are written in Chinese
// and shown as they stand in a Chinese locale; any other locale gets their
// English translation (translations/lumora_en.qm in the data folder). Qt's own
// texts (the standard buttons) come from Qt's translations for the locale.
// [Window] Language in config.ini forces "zh" or "en"; "auto" follows the locale.
#include <QLocale>
#include <QStringList>
#include <QTranslator>

enum class UiLanguage { Chinese, English };

// The language for the setting's value and the locale's message languages.
UiLanguage ChooseUiLanguage(QStringView setting, const QLocale& locale);

// Where lumora_en.qm may be: the installed data beside the program first (the
// user's copy of it is filled only once and would keep an old file), then the
// program folder (a portable copy).
QStringList TranslationFolders(const QString& programFolder);

// The language the translations installed last chose (Chinese while none is).
UiLanguage CurrentUiLanguage();

// A picture of the skin that may carry a caption (`name` relative to the skin
// folder): the skin's English one, <skin>/en/<name>, while the language is
// English and the skin has it; else its own.
QString CaptionedSkinFile(const QString& skinFolder, const QString& name);

// The translators of one run; they leave the application with this object.
class CTranslations {
  public:
    // Installs the translations for the setting and the locale. False when
    // the English texts were wanted but no folder held them.
    bool Install(QStringView setting, const QLocale& locale, const QStringList& folders);
    ~CTranslations();
    UiLanguage Language() const { return m_language; }

  private:
    QTranslator m_qt;
    QTranslator m_program;
    UiLanguage m_language = UiLanguage::Chinese;
};
