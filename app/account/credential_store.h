#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace kestrovan {

// Where the signed-in session is kept between runs: one item holding the session's JSON text.
class CredentialStore {
public:
    virtual ~CredentialStore() = default;
    // The stored text, or none when nothing is stored or it cannot be read.
    virtual std::optional<QByteArray> read() = 0;
    // Replaces the stored text; throws std::runtime_error when it cannot be stored.
    virtual void write(const QByteArray& text) = 0;
    // Removes the stored text; absent is not an error.
    virtual void remove() = 0;
};

// The store of this platform: "<support>/credentials/session.json", readable only by its owner (mode
// 0600 from creation, in a folder of mode 0700 that must be ours and not a link), replaced through a
// synced temporary file and a rename.
class FileCredentialStore final : public CredentialStore {
public:
    explicit FileCredentialStore(QString supportDirectory);
    std::optional<QByteArray> read() override;
    void write(const QByteArray& text) override;
    void remove() override;

    QString folderPath() const;
    QString filePath() const;

private:
    QString supportDirectory_;
};

}  // namespace kestrovan
