#pragma once

#include <QString>

// A byte count as a size: below 1024 (or negative) "N bytes", else KB, MB or
// GB (1024-based) with one decimal in fixed notation ("1.5 KB").
QString SizeText(qint64 bytes);
