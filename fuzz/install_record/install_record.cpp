// What the install program takes from outside: the service's INSTALLNEXT
// reply (a JSON object) as an install record, its command line (the first
// line, items separated by blanks), a record's options split into
// arguments, and a program file looked at for the patch wrapper's version
// block.
#include "FuzzInput.h"
#include "InstSvcCommandLine.h"
#include "InstallCommand.h"
#include "InstallRecord.h"
#include "MvQuillaryUtil.h"
#include "PatchWrapperProbe.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    QVariantMap reply;
    if (MvQuillaryUtil::JsonToQVariantMap(text, reply)) {
        InstallRecord record;
        QString id;
        QString error;
        const InstallRecord::Status status = InstallRecord::parse(reply, record, id, error);
        if (status == InstallRecord::Status::Record && (record.id.isEmpty() || record.installFile.isEmpty())) __builtin_trap();
        if (status == InstallRecord::Status::Malformed && error.isEmpty()) __builtin_trap();
        if (status == InstallRecord::Status::Record) {
            const InstallCommand command = InstallCommand::forUpdate(record.installFile, QStringLiteral("/tmp/x.log"),
                                                                     record.installOptions, true, record.language, record.id);
            (void)command.fits();
        }
    }
    (void)InstSvcCommandLine::parse(text.section(QLatin1Char('\n'), 0, 0).split(QLatin1Char(' ')));
    (void)InstallCommand::splitParameters(text);
    // The input as the tail of an ELF file.
    QByteArray elf("\x7f" "ELF", 4);
    elf.append(bytes);
    const QString file = FuzzInput::writeScratch("program", reinterpret_cast<const uint8_t*>(elf.constData()),
                                                 static_cast<size_t>(elf.size()));
    (void)PatchWrapperProbe::isPatchWrapper(file);
    return 0;
}
