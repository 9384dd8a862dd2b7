#pragma once

#include <QString>
#include <QStringList>

// The files of one transform generation: a private placeholder made in the
// folder by mkstemp (<prefix>XXXXXX, so two setups never pick the same
// name), working files beside it that are removed when this ends, and the
// placeholder itself removed too unless keepBase() holds it for a result
// made beside it.
class ScratchFiles {
public:
    ScratchFiles(const QString& folder, const QString& prefix);
    ~ScratchFiles();
    ScratchFiles(const ScratchFiles&) = delete;
    ScratchFiles& operator=(const ScratchFiles&) = delete;

    bool ok() const { return !m_base.isEmpty(); }
    // errno of a failed placeholder.
    int error() const { return m_error; }
    const QString& base() const { return m_base; }
    // base + suffix, removed at the end.
    QString file(const QString& suffix);
    // A private (0600) copy of source at target; false when it cannot be made.
    static bool copy(const QString& source, const QString& target);
    void keepBase() { m_keepBase = true; }

private:
    QString m_base;
    QStringList m_remove;
    int m_error = 0;
    bool m_keepBase = false;
};
