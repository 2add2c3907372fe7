// Reports by name: a CSV or JSON file, an SQLite file or a PostgreSQL database. The
// databases themselves are tested against a real server in tests/cli.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <gtest/gtest.h>

#include "jobs/report/report_open.h"
#include "scratch_dir.h"

namespace {

TEST(ReportSink, TheTargetsNameChoosesTheKind) {
    using zb::ReportKind;
    const struct {
        const char* target;
        ReportKind kind;
    } rows[] = {
        {"shift.csv", ReportKind::File},
        {"shift.json", ReportKind::File},
        {"shift.db.csv", ReportKind::File},
        {"postgresql.csv", ReportKind::File},
        {"shift.db", ReportKind::Sqlite},
        {"/srv/LINE7.DB", ReportKind::Sqlite},
        {"postgresql://op@db.line7/records", ReportKind::Postgres},
        {"postgres:///records?host=/run/postgresql", ReportKind::Postgres},
    };
    for (const auto& row : rows) EXPECT_EQ(zb::ReportKindOf(row.target), row.kind) << row.target;
}

// A database report that cannot be written is refused when opened, before any port is
// touched, and the file is left as it was.
TEST(ReportSink, ADatabaseThatCannotBeWrittenIsRefusedOnOpen) {
    const zbtest::ScratchDir dir("report-sink");
    ASSERT_FALSE(dir.path().empty());
    const std::string path = dir.path() + "/shift.db";
    const std::string csv = "time,com\n";
    std::ofstream(path, std::ios::binary) << csv;
    const auto opened = zb::OpenReportSink(path);
    const std::string error = opened ? std::string() : opened.error().reason;
    EXPECT_NE(error.find(zb::DatabaseReportsBuilt() ? "file is not a database"
                                                    : "this build writes no database reports"),
              std::string::npos)
        << error;
    std::ostringstream kept;
    kept << std::ifstream(path, std::ios::binary).rdbuf();
    EXPECT_EQ(kept.str(), csv);
    if (!zb::DatabaseReportsBuilt()) {
        const auto refused = zb::OpenReportSink("postgresql://op:secret@db/line");
        EXPECT_TRUE(!refused && refused.error().reason.find("secret") == std::string::npos);
    }
}

// A PostgreSQL password is never shown, also when libpq would quote it; a URI with one
// warns that other users can read it.
TEST(ReportSink, APasswordIsShownMasked) {
    const std::pair<const char*, const char*> rows[] = {
        {"postgresql://op:50%off@db.line7/records", "postgresql://op:***@db.line7/records"},
        {"postgres://op:p@ss/w?rd@db/records?password=x&user=op",
         "postgres://op:***@db/records?password=***&user=op"},
        {"postgresql:///records?host=/run/pg&password=s3cret",
         "postgresql:///records?host=/run/pg&password=***"},
        {"postgresql://op@db:5432/records?user=a@b", "postgresql://op@db:5432/records?user=a@b"},
        {"shift:pw@x.db", "shift:pw@x.db"},
        {"postgresql://db/line?pass%77ord=s3cret", "postgresql://db/line?pass%77ord=***"},
    };
    for (const auto& [target, shown] : rows) EXPECT_EQ(zb::MaskedUri(target), shown);
    // libpq would take part of such a password for the host or port, and quote it.
    for (const char* misread : {"postgresql://op:pa/ss@db/line", "postgresql://op:p@ss@db/line"})
        EXPECT_EQ(zb::CheckPasswordForm(misread).reason(),
                  "the PostgreSQL URI is malformed: postgresql://op:***@db/line (a password's "
                  "'@' and '/' are written %40 and %2F)");
    EXPECT_TRUE(zb::CheckPasswordForm("postgresql://op:p%40ss@db:5432/line?user=a@b").ok());
    if (!zb::DatabaseReportsBuilt()) return;
    std::vector<std::string> notices;
    const auto opened = zb::OpenReportSink(
        rows[0].first, [&notices](const std::string& text) { notices.push_back(text); });
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().reason,
              std::string("the PostgreSQL URI is malformed: ") + rows[0].second);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("holds a password"), std::string::npos) << notices[0];
}

}  // namespace
