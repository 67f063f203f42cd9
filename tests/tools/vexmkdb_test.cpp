// vexmkdb as the build runs it: a script that SQLite would read only up to a NUL byte is refused, and
// the database file is not written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Gives each test a directory of its own for the scripts and the database, and removes it
// afterwards.
class VexmkdbTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X's in place with the name it chose.
        char name[] = "/tmp/vexmkdb_test_XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir_ = name;
    }
    void TearDown() override {
        // The files go first, since rmdir removes only an empty directory. Removing an out.db that
        // was never written just fails, and the result is ignored.
        for (const std::string& file : files_) std::remove(file.c_str());
        std::remove((dir_ + "/out.db").c_str());
        rmdir(dir_.c_str());
    }

    std::string writeScript(const std::string& name, const std::string& text) {
        std::string path = dir_ + "/" + name;
        // Binary mode and the string's own length keep every byte, a NUL included. The temporary
        // stream closes at the end of the statement, so the script is complete before the tool
        // reads it.
        std::ofstream(path, std::ios::binary) << text;
        files_.push_back(path);
        return path;
    }

    // vexmkdb's exit status for OUTPUT and the scripts.
    int run(const std::string& first, const std::string& second) {
        std::string command =
            std::string("'") + VEXMKDB + "' '" + output() + "' '" + first + "' '" + second + "' 2>/dev/null";
        int status = std::system(command.c_str());
        // A tool ended by a signal gives -1, which matches no expected status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output() const { return dir_ + "/out.db"; }
    bool outputExists() const {
        struct stat info {};
        return stat(output().c_str(), &info) == 0;
    }

    std::string dir_;
    std::vector<std::string> files_;
};

TEST_F(VexmkdbTest, ScriptWithANulByteIsRefused) {
    const std::string schema = writeScript("schema.sql", "CREATE TABLE T (A INTEGER);\n");
    const std::string rows = "INSERT INTO T VALUES (1);\n";
    // The length is given because a plain "\0" literal would convert to an empty string.
    const std::string withNul = writeScript("nul.sql", rows + std::string("\0", 1) + "INSERT INTO T VALUES (2);\n");
    // The refused run comes first, while no earlier run can have left an out.db behind.
    EXPECT_EQ(run(schema, withNul), 1);
    EXPECT_FALSE(outputExists());

    EXPECT_EQ(run(schema, writeScript("rows.sql", rows)), 0) << "the same without the NUL byte";
    EXPECT_TRUE(outputExists());
}

}  // namespace
