#include "LZMA2StreamReaderImp.h"

#include "LZMA2StreamWriterImp.h"

uint32_t LZMA2StreamReaderImp::getStatus() { return m_writer.getStatus(); }

int32_t LZMA2StreamReaderImp::read(void* buffer, uint32_t size) { return m_writer.decodeInto(buffer, size); }
