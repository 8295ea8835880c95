// File names as the file system spells them. Qt decodes every argument as
// UTF-8, so a name holding other bytes ("in\xff.xisf") comes out with
// replacement characters and names no file. For each such path parameter
// of a check, a stand-in name is made that reaches the real bytes:
//   - an input is reached through a link in the check's private folder;
//   - an output is written under a stand-in name in its own folder (reached
//     through a link to that folder) and renamed to its real name when the
//     check ends; an output that already stands there is seen by the check
//     through a second (hard) link, so a check that refuses an existing
//     report still refuses, and one that overwrites replaces it in one step.
// Parameters whose bytes decode and encode back unchanged are left alone.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <span>
#include <vector>

class RawPathArguments {
public:
    // `raw` holds the arguments' bytes, `roles` and `suffixes` as in the
    // option table; the links live in `privateFolder`.
    RawPathArguments(const QStringList& decoded, std::span<const QByteArray> raw, const char* roles,
                     std::span<const char* const> suffixes, const QString& privateFolder);
    // Gives every written stand-in its real name (or drops a stand-in the
    // check left untouched).
    ~RawPathArguments();
    RawPathArguments(const RawPathArguments&) = delete;
    RawPathArguments& operator=(const RawPathArguments&) = delete;

    const QStringList& arguments() const { return arguments_; }

private:
    struct StandIn {
        QByteArray standIn;  // bytes of the stand-in path in the real folder
        QByteArray real;     // bytes of the real path
    };

    void standInForInput(int index, const QByteArray& raw);
    void standInForOutput(int index, const QByteArray& raw, bool stemOnly, std::span<const char* const> suffixes);

    QStringList arguments_;
    QString folder_;
    std::vector<StandIn> outputs_;
};

// True when the bytes come back unchanged through Qt's file-name decoding.
bool namesRoundTrip(const QByteArray& raw);
