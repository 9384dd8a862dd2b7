#include "profileini/IniStringPool.h"

#include <cstring>

QString IniStringPool::make(QStringView text) {
    const qsizetype size = text.size();
    if (size == 0 || size > kLongestPooled) return text.toString();
    QString::DataPointer& block = m_block.data_ptr();
    if (m_block.isNull() || m_used + size + 1 > kBlockChars) {
        m_block = QString(kBlockChars, Qt::Uninitialized);
        m_used = 0;
    }
    // The block's characters are written without detaching it: the strings
    // made so far only read the parts before m_used.
    char16_t* const at = block.data() + m_used;
    std::memcpy(at, text.utf16(), size_t(size) * sizeof(char16_t));
    at[size] = u'\0';
    m_used += size + 1;
    block.d_ptr()->ref();
    return QString(QString::DataPointer(block.d_ptr(), at, size));
}
