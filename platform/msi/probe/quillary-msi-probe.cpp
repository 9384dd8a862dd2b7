// Reads a whole installer package in a process of its own: opens it, reads
// every row of every table and the summary information. Exit code 0 when
// that succeeds, 1 when the package cannot be opened or read. A package
// that makes the database library crash ends this process instead of the
// one that asked (MsiPackageProbe).
//
// "quillary-msi-probe --summary <file>" prints the summary information
// instead, one property a line: "<id>\ts\t<text>" or "<id>\ti\t<number>",
// texts with "\\", "\t", "\n" and "\r" escaped.
//
// "quillary-msi-probe --serve" reads many packages, one after the other, as
// a caller asks for them on standard input, and answers each on standard
// output (MsiProbeProcess):
//   request:  "<n>\n" and the n bytes of the file's path (n 1 to 65536)
//   answer:   "<readable> <summary> <device> <inode> <size> <mtime s> <mtime ns>
//              <ctime s> <ctime ns> <n>\n" and the n bytes of the summary
//             lines as --summary prints them; readable and summary are 1 when
//             the whole package (the summary information) was read, else 0;
//             the identity is the file's before it was read; when the file
//             changed while it was read both are 0 and the size is -1 (no
//             reading of any file: the caller asks again) (n at most 1 MiB: a
//             larger summary counts as unreadable).
// It ends with 0 at the end of its input, with 2 on a request it cannot
// read, and with 75 after 30 seconds without a request (a caller starts it
// again when it needs it). Every package is read within 120 seconds or the
// process ends (SIGALRM). It ends at once, whatever it is reading, when the
// caller's end of the connection is gone (the caller ended or was killed):
// no one is left to take an answer.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <libmsi.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

// The database library leaks while it converts some packages' string tables;
// this process ends right after reading, so the leak is the library's, not a
// fault of the package, and under LeakSanitizer it must not make a readable
// package count as unreadable. The library and GLib keep no frame pointers:
// only the slow unwinder sees that an allocation came from the library.
extern "C" const char* __lsan_default_suppressions() { return "leak:libmsi.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

namespace {

bool readTable(LibmsiDatabase* db, const std::string& table)
{
    GError* error = nullptr;
    const std::string sql = "SELECT * FROM `" + table + "`";
    LibmsiQuery* query = libmsi_query_new(db, sql.c_str(), &error);
    g_clear_error(&error);
    if (!query) return false;
    bool ok = libmsi_query_execute(query, nullptr, &error);
    g_clear_error(&error);
    while (ok) {
        LibmsiRecord* row = libmsi_query_fetch(query, &error);
        if (!row) {
            ok = error == nullptr;
            g_clear_error(&error);
            break;
        }
        const guint count = libmsi_record_get_field_count(row);
        for (guint i = 1; i <= count; ++i) {
            if (libmsi_record_is_null(row, i)) continue;
            gchar* text = libmsi_record_get_string(row, i);
            g_free(text);
            (void)libmsi_record_get_int(row, i);
        }
        g_object_unref(row);
    }
    libmsi_query_close(query, nullptr);
    g_object_unref(query);
    return ok;
}

// Appends the names the one-column query returns, each once, in the order
// first seen. False when the query cannot be run.
bool addTableNames(LibmsiDatabase* db, const char* sql, std::vector<std::string>& tables)
{
    std::set<std::string> seen(tables.begin(), tables.end());
    GError* error = nullptr;
    LibmsiQuery* query = libmsi_query_new(db, sql, &error);
    g_clear_error(&error);
    if (!query) return false;
    const bool executed = libmsi_query_execute(query, nullptr, &error);
    bool ok = executed;
    g_clear_error(&error);
    while (ok) {
        LibmsiRecord* row = libmsi_query_fetch(query, &error);
        g_clear_error(&error);
        if (!row) break;
        gchar* name = libmsi_record_get_string(row, 1);
        if (name && *name && seen.insert(name).second) tables.emplace_back(name);
        g_free(name);
        g_object_unref(row);
    }
    libmsi_query_close(query, nullptr);
    g_object_unref(query);
    return executed;
}

}  // namespace

namespace {

void appendEscaped(std::string& out, const char* text)
{
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += *p;
        }
    }
}

// The summary lines of an open database; false when it has no readable
// summary information.
bool summaryText(LibmsiDatabase* db, std::string& out)
{
    GError* error = nullptr;
    LibmsiSummaryInfo* summary = libmsi_summary_info_new(db, 0, &error);
    g_clear_error(&error);
    if (!summary) return false;
    GArray* properties = libmsi_summary_info_get_properties(summary);
    char number[64];
    for (guint i = 0; properties && i < properties->len; ++i) {
        const auto prop = LibmsiProperty(g_array_index(properties, int, i));
        const LibmsiPropertyType type = libmsi_summary_info_get_property_type(summary, prop, nullptr);
        if (type == LIBMSI_PROPERTY_TYPE_STRING) {
            const gchar* text = libmsi_summary_info_get_string(summary, prop, nullptr);
            std::snprintf(number, sizeof number, "%d\ts\t", int(prop));
            out += number;
            appendEscaped(out, text ? text : "");
            out += '\n';
        } else if (type == LIBMSI_PROPERTY_TYPE_INT) {
            std::snprintf(number, sizeof number, "%d\ti\t%d\n", int(prop), libmsi_summary_info_get_int(summary, prop, nullptr));
            out += number;
        }
    }
    if (properties) g_array_unref(properties);
    g_object_unref(summary);
    return true;
}

// The database of a package, or of a patch when it opens only as one.
LibmsiDatabase* openForSummary(const char* path)
{
    GError* error = nullptr;
    LibmsiDatabase* db = libmsi_database_new(path, LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    g_clear_error(&error);
    if (!db) db = libmsi_database_new(path, LIBMSI_DB_FLAGS_READONLY | LIBMSI_DB_FLAGS_PATCH, nullptr, &error);
    g_clear_error(&error);
    return db;
}

int printSummary(const char* path)
{
    LibmsiDatabase* db = openForSummary(path);
    if (!db) return 1;
    std::string text;
    const bool ok = summaryText(db, text);
    g_object_unref(db);
    if (!ok) return 1;
    std::fputs(text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

// Every table the package lists is read. A table that _Columns describes
// but _Tables does not list is still loaded when a caller names it, while
// readers that check _Tables first never see it: such a package (the
// library may even crash on the table) is refused, whatever the table.
bool readWhole(LibmsiDatabase* db)
{
    std::vector<std::string> tables, described;
    bool ok = addTableNames(db, "SELECT `Name` FROM `_Tables`", tables);
    addTableNames(db, "SELECT `Table` FROM `_Columns`", described);
    const std::set<std::string> listed(tables.begin(), tables.end());
    for (const std::string& table : described)
        if (!listed.count(table)) ok = false;
    for (const std::string& table : tables) ok = ok && readTable(db, table);
    GError* error = nullptr;
    LibmsiSummaryInfo* summary = libmsi_summary_info_new(db, 0, &error);
    g_clear_error(&error);
    if (summary) {
        GArray* properties = libmsi_summary_info_get_properties(summary);
        if (properties) {
            for (guint i = 0; i < properties->len; ++i) {
                const auto prop = LibmsiProperty(g_array_index(properties, int, i));
                if (libmsi_summary_info_get_property_type(summary, prop, nullptr) == LIBMSI_PROPERTY_TYPE_STRING)
                    (void)libmsi_summary_info_get_string(summary, prop, nullptr);
            }
            g_array_unref(properties);
        }
        g_object_unref(summary);
    }
    return ok;
}

int readPackage(const char* path)
{
    GError* error = nullptr;
    LibmsiDatabase* db = libmsi_database_new(path, LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    g_clear_error(&error);
    if (!db) return 1;
    const bool ok = readWhole(db);
    g_object_unref(db);
    return ok ? 0 : 1;
}

constexpr size_t kMaxPathBytes = 65536;
constexpr size_t kMaxSummaryBytes = 1 << 20;
constexpr int kIdleMs = 30000;
constexpr unsigned kReadSeconds = 120;
constexpr int kIdleExit = 75;

// Reads exactly n bytes of standard input; false at its end or on an error.
bool readInput(char* into, size_t n)
{
    while (n > 0) {
        const ssize_t got = ::read(0, into, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        n -= size_t(got);
    }
    return true;
}

bool writeOutput(const std::string& bytes)
{
    const char* at = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const ssize_t put = ::write(1, at, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        at += put;
        left -= size_t(put);
    }
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec
           && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec
           && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// One request: 0 answered, 2 a request that cannot be read, -1 the end of
// the input.
int serveOne()
{
    std::string length;
    for (char c = 0; length.size() < 8;) {
        if (!readInput(&c, 1)) return length.empty() ? -1 : 2;
        if (c == '\n') break;
        if (c < '0' || c > '9') return 2;
        length += c;
    }
    const size_t n = length.empty() || length.size() >= 8 ? 0 : size_t(std::stoul(length));
    if (n == 0 || n > kMaxPathBytes) return 2;
    std::string path(n, '\0');
    if (!readInput(&path[0], n) || path.find('\0') != std::string::npos) return 2;

    ::alarm(kReadSeconds);
    struct stat before {}, after {};
    bool readable = false, hasSummary = false, changed = false;
    std::string summary;
    // The file is opened once and read through that descriptor: a name that
    // comes to name another file meanwhile (a caller's /proc name of a
    // descriptor it closes and opens again) never mixes two files in one
    // answer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0 && ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode)) {
        const std::string opened = "/proc/self/fd/" + std::to_string(fd);
        const char* name = ::access(opened.c_str(), R_OK) == 0 ? opened.c_str() : path.c_str();
        GError* error = nullptr;
        LibmsiDatabase* db = libmsi_database_new(name, LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
        g_clear_error(&error);
        if (db) {
            readable = readWhole(db);
            hasSummary = summaryText(db, summary);
            g_object_unref(db);
        } else if ((db = openForSummary(name))) {
            hasSummary = summaryText(db, summary);
            g_object_unref(db);
        }
        // Changed while it was read: no reading of it at all (the caller
        // reads it again), never an unreadable one of the file it was first.
        if (::fstat(fd, &after) != 0 || !sameFile(before, after)) changed = true;
    }
    if (fd >= 0) ::close(fd);
    ::alarm(0);
    if (changed) {
        readable = hasSummary = false;
        before.st_size = -1;
    }
    if (summary.size() > kMaxSummaryBytes) {
        readable = hasSummary = false;
        summary.clear();
    }
    if (!hasSummary) summary.clear();
    char head[256];
    std::snprintf(head, sizeof head, "%d %d %llu %llu %lld %lld %ld %lld %ld %zu\n", readable ? 1 : 0, hasSummary ? 1 : 0,
                  static_cast<unsigned long long>(before.st_dev), static_cast<unsigned long long>(before.st_ino),
                  static_cast<long long>(before.st_size), static_cast<long long>(before.st_mtim.tv_sec),
                  before.st_mtim.tv_nsec, static_cast<long long>(before.st_ctim.tv_sec), before.st_ctim.tv_nsec,
                  summary.size());
    return writeOutput(head + summary) ? 0 : -1;
}

// Waits, on a thread of its own, until the connection on standard input is
// closed at the caller's end (a hang-up: the caller's descriptor is gone, not
// just its writing side, which it shuts at a normal end and then still reads
// the last answer), and then ends the process, also in the middle of a read.
void endWhenTheCallerIsGone()
{
    std::thread([] {
        for (;;) {
            pollfd connection{0, 0, 0};
            const int ready = ::poll(&connection, 1, -1);
            if (ready < 0 && errno == EINTR) continue;
            if (ready < 0 || (connection.revents & (POLLHUP | POLLERR | POLLNVAL))) ::_exit(0);
        }
    }).detach();
}

int serve()
{
    endWhenTheCallerIsGone();
    for (;;) {
        pollfd input{0, POLLIN, 0};
        const int ready = ::poll(&input, 1, kIdleMs);
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) return kIdleExit;
        const int r = serveOne();
        if (r < 0) return 0;
        if (r > 0) return r;
    }
}

}  // namespace

int main(int argc, char** argv)
{
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    if (argc == 2 && std::string(argv[1]) == "--serve") return serve();
    if (argc == 3 && std::string(argv[1]) == "--summary") return printSummary(argv[2]);
    if (argc != 2) return 2;
    return readPackage(argv[1]);
}
