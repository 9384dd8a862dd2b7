// Reads a whole installer package in a process of its own: opens it, reads
// every row of every table and the summary information. Exit code 0 when
// that succeeds, 1 when the package cannot be opened or read. A package
// that makes the database library crash ends this process instead of the
// one that asked (MsiPackageProbe).
//
// "quillary-msi-probe --summary <file>" prints the summary information
// instead, one property a line: "<id>\ts\t<text>" or "<id>\ti\t<number>",
// texts with "\\", "\t", "\n" and "\r" escaped.
#include <algorithm>
#include <cstdio>
#include <libmsi.h>
#include <set>
#include <string>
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

void printEscaped(const char* text)
{
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '\\': std::fputs("\\\\", stdout); break;
        case '\t': std::fputs("\\t", stdout); break;
        case '\n': std::fputs("\\n", stdout); break;
        case '\r': std::fputs("\\r", stdout); break;
        default: std::fputc(*p, stdout);
        }
    }
}

int printSummary(const char* path)
{
    GError* error = nullptr;
    LibmsiDatabase* db = libmsi_database_new(path, LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    g_clear_error(&error);
    if (!db) db = libmsi_database_new(path, LIBMSI_DB_FLAGS_READONLY | LIBMSI_DB_FLAGS_PATCH, nullptr, &error);
    g_clear_error(&error);
    if (!db) return 1;
    LibmsiSummaryInfo* summary = libmsi_summary_info_new(db, 0, &error);
    g_clear_error(&error);
    if (!summary) {
        g_object_unref(db);
        return 1;
    }
    GArray* properties = libmsi_summary_info_get_properties(summary);
    for (guint i = 0; properties && i < properties->len; ++i) {
        const auto prop = LibmsiProperty(g_array_index(properties, int, i));
        const LibmsiPropertyType type = libmsi_summary_info_get_property_type(summary, prop, nullptr);
        if (type == LIBMSI_PROPERTY_TYPE_STRING) {
            const gchar* text = libmsi_summary_info_get_string(summary, prop, nullptr);
            std::printf("%d\ts\t", int(prop));
            printEscaped(text ? text : "");
            std::fputc('\n', stdout);
        } else if (type == LIBMSI_PROPERTY_TYPE_INT) {
            std::printf("%d\ti\t%d\n", int(prop), libmsi_summary_info_get_int(summary, prop, nullptr));
        }
    }
    if (properties) g_array_unref(properties);
    g_object_unref(summary);
    g_object_unref(db);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    g_log_set_default_handler([](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    if (argc == 3 && std::string(argv[1]) == "--summary") return printSummary(argv[2]);
    if (argc != 2) return 2;
    GError* error = nullptr;
    LibmsiDatabase* db = libmsi_database_new(argv[1], LIBMSI_DB_FLAGS_READONLY, nullptr, &error);
    g_clear_error(&error);
    if (!db) return 1;
    // Every table the package lists is read. A table that _Columns describes
    // but _Tables does not list is still loaded when a caller names it, while
    // readers that check _Tables first never see it: such a package (the
    // library may even crash on the table) is refused, whatever the table.
    std::vector<std::string> tables, described;
    bool ok = addTableNames(db, "SELECT `Name` FROM `_Tables`", tables);
    addTableNames(db, "SELECT `Table` FROM `_Columns`", described);
    const std::set<std::string> listed(tables.begin(), tables.end());
    for (const std::string& table : described)
        if (!listed.count(table)) ok = false;
    for (const std::string& table : tables) ok = ok && readTable(db, table);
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
    g_object_unref(db);
    return ok ? 0 : 1;
}
