// The reader of request log files ("download.info") over arbitrary bytes:
// decoded by their byte-order mark, parsed as INI, every section loaded into
// a request key by key, and the loaded request's URLs walked block by block;
// the same bytes as a caller's URL through the block-URL builder.
#include "DownloadRequestImp.h"
#include "DownloadRequestLogImp.h"

#include "encoding/Utf16Codec.h"
#include "profileini/IniDocument.h"

#include <QStringList>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const IniDocument document = IniDocument::parse(Utf16Codec::decode(bytes).text);
    const QString file = QStringLiteral("/var/lib/quillary/webinstall/download.info");
    for (const QString& section : document.sectionNames()) {
        DownloadRequestImp request;
        QStringList refusals;
        if (!DownloadRequestLogImp::loadFrom(document, file, section, &request, &refusals)) continue;
        (void)request.getUrlPath();
        (void)request.isTarLzma2();
        (void)request.getCurrentUrl(true);
        for (int guard = 0; guard < 1000 && request.nextBlock(); ++guard) (void)request.getQuery();
        // The stored original URL goes through the block-URL builder too.
        DownloadRequestImp rebuilt;
        rebuilt.setUrl(request.getOriginalUrl(), request.getName(), nullptr);
        (void)rebuilt.getCurrentUrl(false);
    }
    // The input as a caller's URL: the block-URL builder takes it apart.
    DownloadRequestImp fromUrl;
    const std::wstring url = QString::fromUtf8(bytes.left(4096)).toStdWString();
    fromUrl.setUrl(url.c_str(), nullptr, L"s");
    for (int guard = 0; guard < 1000 && fromUrl.getCurrentUrl(false); ++guard) {
        (void)fromUrl.getUrlPath();
        if (!fromUrl.nextBlock()) break;
    }
    return 0;
}
