#pragma once
// What the main window and its panels ask of the user and of the desktop: the
// file-open dialog, the folder browser, message boxes, opening the help page, the beep and the about box.
// The program uses the Qt dialogs; tests answer in their place.
#include <QString>

class QWidget;

class UserPrompts {
  public:
    virtual ~UserPrompts() = default;
    // A frame file to add; empty when the user cancelled.
    virtual QString OpenFrameFile(QWidget* owner) = 0;
    // A folder chosen in the folder browser titled `title`, which opens at
    // `start`; empty when the user cancelled.
    virtual QString ChooseFolder(QWidget* owner, const QString& title, const QString& start) = 0;
    // A message with an OK button.
    virtual void Message(QWidget* owner, const QString& text) = 0;
    // A question with Yes and No buttons; true for Yes.
    virtual bool AskYesNo(QWidget* owner, const QString& text) = 0;
    // Opens a document with the desktop's program for it, or, when no program
    // takes it, in the built-in viewer; false when there is no such file.
    virtual bool OpenDocument(const QString& path) = 0;
    // The exclamation beep.
    virtual void Beep() = 0;
    // Runs the about box modally.
    virtual void About(QWidget* owner) = 0;
};

// Shows an HTML page in the program's own small viewer (one window, reused);
// returns that window.
QWidget* ShowHelpViewer(const QString& path);

// The prompts of the running program.
UserPrompts& DesktopPrompts();
