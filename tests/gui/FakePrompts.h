#pragma once
// Answers the main window's questions in place of the user and the desktop,
// and records what was asked.
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>

#include "shell/UserPrompts.h"

struct FakePrompts : UserPrompts {
    std::deque<QString> files;  // answers of the file dialog, in turn; empty = cancel
    std::deque<QString> folders;  // answers of the folder browser, in turn; empty = cancel
    QStringList folderTitles;
    bool answerYes = true;
    bool documentOpens = true;
    QStringList messages;
    QStringList questions;
    QStringList documents;
    int beeps = 0;
    int abouts = 0;

    QString OpenFrameFile(QWidget*) override {
        if (files.empty()) return {};
        QString f = files.front();
        files.pop_front();
        return f;
    }
    QString ChooseFolder(QWidget*, const QString& title, const QString&) override {
        folderTitles << title;
        if (folders.empty()) return {};
        QString f = folders.front();
        folders.pop_front();
        return f;
    }
    // Runs while a message "shows", as the message box's own event loop would.
    std::function<void()> onMessage;
    void Message(QWidget*, const QString& text) override {
        messages << text;
        if (onMessage) onMessage();
    }
    bool AskYesNo(QWidget*, const QString& text) override {
        questions << text;
        return answerYes;
    }
    bool OpenDocument(const QString& path) override {
        documents << path;
        return documentOpens;
    }
    void Beep() override { ++beeps; }
    void About(QWidget*) override { ++abouts; }
};
