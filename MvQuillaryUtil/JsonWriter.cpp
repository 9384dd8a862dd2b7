#include "JsonWriter.h"

#include <QAssociativeIterable>
#include <QSequentialIterable>
#include <QStringList>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <algorithm>
#include <cmath>

namespace {

void appendString(QString& out, const QString& text) {
    out.append(QLatin1Char('"'));
    const QChar* const data = text.constData();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        // Characters that need no escape are copied as one run.
        const qsizetype runStart = i;
        while (i < size) {
            const char16_t u = data[i].unicode();
            if (u == u'"' || u == u'\\' || u < 0x20) break;
            ++i;
        }
        if (i > runStart) out.append(data + runStart, i - runStart);
        if (i == size) break;
        const QChar ch = data[i++];
        const char16_t c = ch.unicode();
        switch (c) {
        case u'"': out.append(QLatin1String("\\\"")); break;
        case u'\\': out.append(QLatin1String("\\\\")); break;
        case u'\b': out.append(QLatin1String("\\b")); break;
        case u'\f': out.append(QLatin1String("\\f")); break;
        case u'\n': out.append(QLatin1String("\\n")); break;
        case u'\r': out.append(QLatin1String("\\r")); break;
        case u'\t': out.append(QLatin1String("\\t")); break;
        default:
            if (c < 0x20) {
                out.append(QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')));
            } else {
                out.append(ch);
            }
        }
    }
    out.append(QLatin1Char('"'));
}

class Writer {
public:
    bool write(const QVariant& value, QString& out) {
        if (!value.isValid() || value.typeId() == QMetaType::Nullptr) {
            out.append(QLatin1String("null"));
            return true;
        }
        switch (value.typeId()) {
        case QMetaType::Bool: out.append(value.toBool() ? QLatin1String("true") : QLatin1String("false")); return true;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::Long:
        case QMetaType::LongLong:
        case QMetaType::SChar:
        case QMetaType::Char: out.append(QString::number(value.toLongLong())); return true;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::ULong:
        case QMetaType::ULongLong:
        case QMetaType::UChar: out.append(QString::number(value.toULongLong())); return true;
        case QMetaType::Double:
        case QMetaType::Float: return writeDouble(value.toDouble(), out);
        case QMetaType::QString: appendString(out, value.toString()); return true;
        case QMetaType::QByteArray: appendString(out, QString::fromUtf8(value.toByteArray())); return true;
        case QMetaType::QChar: appendString(out, QString(value.toChar())); return true;
        case QMetaType::QVariantMap: return writeMap(value.toMap(), out);
        case QMetaType::QVariantHash: return writeHash(value.toHash(), out);
        case QMetaType::QVariantList: return writeList(value.toList(), out);
        case QMetaType::QStringList: return writeStrings(value.toStringList(), out);
        default: return writeOther(value, out);
        }
    }

    QString error() const { return m_error; }

private:
    bool writeDouble(double number, QString& out) {
        if (!std::isfinite(number)) {
            m_error = QStringLiteral("a number that is not finite has no JSON form");
            return false;
        }
        QString text = QString::number(number, 'g', QLocale::FloatingPointShortest);
        if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text.append(QLatin1String(".0"));
        out.append(text);
        return true;
    }

    bool writeMember(const QString& key, const QVariant& value, bool first, QString& out) {
        if (!first) out.append(QLatin1Char(','));
        appendString(out, key);
        out.append(QLatin1Char(':'));
        return write(value, out);
    }

    bool writeMap(const QVariantMap& map, QString& out) {
        out.append(QLatin1Char('{'));
        bool first = true;
        for (auto it = map.cbegin(); it != map.cend(); ++it, first = false) {
            if (!writeMember(it.key(), it.value(), first, out)) return false;
        }
        out.append(QLatin1Char('}'));
        return true;
    }

    bool writeHash(const QVariantHash& hash, QString& out) {
        QStringList keys = hash.keys();
        std::sort(keys.begin(), keys.end());
        out.append(QLatin1Char('{'));
        for (qsizetype i = 0; i < keys.size(); ++i) {
            if (!writeMember(keys.at(i), hash.value(keys.at(i)), i == 0, out)) return false;
        }
        out.append(QLatin1Char('}'));
        return true;
    }

    bool writeList(const QVariantList& list, QString& out) {
        out.append(QLatin1Char('['));
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i > 0) out.append(QLatin1Char(','));
            if (!write(list.at(i), out)) return false;
        }
        out.append(QLatin1Char(']'));
        return true;
    }

    bool writeStrings(const QStringList& list, QString& out) {
        out.append(QLatin1Char('['));
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (i > 0) out.append(QLatin1Char(','));
            appendString(out, list.at(i));
        }
        out.append(QLatin1Char(']'));
        return true;
    }

    bool writeOther(const QVariant& value, QString& out) {
        if (value.canConvert<QAssociativeIterable>()) {
            QVariantMap map;
            const QAssociativeIterable iterable = value.value<QAssociativeIterable>();
            for (auto it = iterable.begin(); it != iterable.end(); ++it) map.insert(it.key().toString(), it.value());
            return writeMap(map, out);
        }
        if (value.canConvert<QSequentialIterable>()) {
            QVariantList list;
            for (const QVariant& element : value.value<QSequentialIterable>()) list.append(element);
            return writeList(list, out);
        }
        QVariant text = value;
        if (value.canConvert<QString>() && text.convert(QMetaType::fromType<QString>())) {
            appendString(out, text.toString());
            return true;
        }
        m_error = QStringLiteral("type %1 has no JSON form").arg(QString::fromLatin1(value.typeName()));
        return false;
    }

    QString m_error;
};

}  // namespace

bool JsonWriter::write(const QVariant& value, QString& out, QString* error) {
    Writer writer;
    QString text;
    if (!writer.write(value, text)) {
        if (error) *error = writer.error();
        return false;
    }
    out = text;
    return true;
}
