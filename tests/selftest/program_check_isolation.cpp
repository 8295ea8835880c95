// What a check may touch, as a user meets it: only its own private folder
// (settings, data, temporary files), whatever runs beside it and whenever
// it is killed; reports and pictures whole or not at all; files under names
// that are not UTF-8.
#include "tests/app/private_temp.h"
#include "tests/selftest/astrometry_fixtures.h"
#include "tests/selftest/check_field.h"
#include "tests/selftest/run_program.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The environment CheckProgram::run gives a check, for runs started side
// by side.
QProcessEnvironment environmentOf(const CheckProgram& program) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.remove("DISPLAY");
    env.insert("HOME", program.homeDir());
    env.insert("XDG_CONFIG_HOME", program.homeDir() + "/config");
    env.insert("XDG_DATA_HOME", program.homeDir() + "/data");
    env.insert("XDG_CACHE_HOME", program.homeDir() + "/cache");
    env.insert("XDG_RUNTIME_DIR", program.homeDir() + "/runtime");
    return env;
}

std::unique_ptr<QProcess> startCheck(const CheckProgram& program, const QStringList& arguments) {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environmentOf(program));
    process->setWorkingDirectory(program.path(""));
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->start(QStringLiteral(QV_PROGRAM), arguments);
    return process;
}

// The user's settings: values a check would otherwise change or add to.
void seedUserStore(const CheckProgram& program) {
    QDir().mkpath(program.configDir() + "/Vostrel Labs");
    QSettings user(program.configDir() + "/Vostrel Labs/Quarvel Studio.conf", QSettings::IniFormat);
    user.setValue("dialogs/defaultWorkFolder", program.homeDir());
    user.setValue("autosave/enabled", false);
    user.setValue("autosave/minutes", 30);
    user.setValue("recent/images", QStringList{"/photos/m31.png", "/photos/m42.xisf"});
    user.setValue("recentFiles", QStringList{"/old/list.qvproj"});
    user.setValue("flyby/continuousLoop", false);
    user.setValue("flyby/ongoingWiggle", false);
    user.setValue("preview/flybyScalePercent", 40);
    user.setValue("lastProjectPath", "/projects/mine.qvproj");
    user.setValue("update/installId", "the user's own id");
    user.sync();
    // And a folder of the user's data beside the autosave folder.
    QDir().mkpath(program.homeDir() + "/data/Vostrel Labs/Quarvel Studio/presets");
    writeBytes(program.homeDir() + "/data/Vostrel Labs/Quarvel Studio/presets/mine.qvpreset", "the user's preset");
}

// What belongs to the user: the settings and data folders, byte for byte.
std::map<QString, QByteArray> usersOwn(const CheckProgram& program) {
    std::map<QString, QByteArray> all;
    for (const char* sub : {"config", "data", "cache"})
        for (const auto& [path, bytes] : folderContents(program.homeDir() + "/" + sub))
            all[QString::fromLatin1(sub) + "/" + path] = bytes;
    return all;
}

struct IsolationCase {
    const char* name;
    std::vector<const char*> arguments;  // "<image>" stands for a star field, "<report>" for a report of the run
};

const IsolationCase kIsolationCases[] = {
    {"dlgdirs", {"--selftest-dlgdirs", "<report>"}},
    {"autosave", {"--selftest-autosave", "<image>"}},
    {"recent", {"--selftest-recent"}},
    {"occupancy", {"--selftest-occupancy", "<image>"}},
    {"struct3d", {"--selftest-struct3d", "<image>"}},
    {"flybyopen", {"--selftest-flybyopen", "<image>"}},
    {"presets", {"--selftest-presets", "<report>"}},
};

QStringList argumentsOf(const IsolationCase& c, const QString& image, const QString& report) {
    QStringList arguments;
    for (const char* a : c.arguments)
        arguments << (a == std::string("<image>") ? image : a == std::string("<report>") ? report : QString(a));
    return arguments;
}

class ChecksOwnWorld : public testing::TestWithParam<IsolationCase> {};

// Four runs side by side pass alike, and four killed at random moments;
// the user's settings file and data folders stay byte for byte, and the
// temporary folder keeps nothing but what a killed run could not remove:
// its own private folder.
TEST_P(ChecksOwnWorld, ParallelAndKilledRunsLeaveTheUsersSettingsAndFolders) {
    const IsolationCase& c = GetParam();
    CheckProgram program;
    PrivateTemp temp;
    seedUserStore(program);
    const QString image = writeCheckField(program, "field.xisf");
    const auto before = usersOwn(program);

    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int k = 0; k < 4; ++k)
        runs.push_back(startCheck(program, argumentsOf(c, image, program.path(QStringLiteral("report%1.txt").arg(k)))));
    std::vector<int> codes;
    for (auto& run : runs) {
        ASSERT_TRUE(run->waitForFinished(180000)) << "a run hung";
        ASSERT_EQ(run->exitStatus(), QProcess::NormalExit);
        codes.push_back(run->exitCode());
    }
    const int lifeMs = int(clock.elapsed());
    for (const int code : codes) EXPECT_EQ(code, codes.front()) << "parallel runs disagree";
    EXPECT_EQ(usersOwn(program), before);
    EXPECT_EQ(temp.entries(), QStringList());

    std::mt19937 random(1234);
    runs.clear();
    for (int k = 0; k < 4; ++k)
        runs.push_back(startCheck(program, argumentsOf(c, image, program.path(QStringLiteral("killed%1.txt").arg(k)))));
    for (auto& run : runs) {
        run->waitForStarted();
        // A moment within a run's usual life: from start-up to its end.
        run->waitForFinished(std::uniform_int_distribution<int>(0, lifeMs)(random));
        run->kill();
        run->waitForFinished(10000);
    }
    EXPECT_EQ(usersOwn(program), before);
    for (const QString& left : temp.entries()) EXPECT_TRUE(left.startsWith("qvs-check-")) << left.toStdString();
}

INSTANTIATE_TEST_SUITE_P(SettingsAndFolderChecks, ChecksOwnWorld, testing::ValuesIn(kIsolationCases),
                         [](const testing::TestParamInfo<IsolationCase>& info) { return std::string(info.param.name); });

// Links planted at the names the round trip once used in the shared
// temporary folder: four runs at once all pass and the file the links
// point at keeps its bytes.
TEST(ChecksOwnTemporaryFolder, WcsRoundTripRunsSideBySideAndFollowsNoPlantedLink) {
    CheckProgram program;
    PrivateTemp temp;
    const QString victim = temp.dir.filePath("victim");
    ASSERT_TRUE(writeBytes(victim, "the user's file"));
    for (const char* name : {"qvs_wcsroundtrip.xisf", "qvs_wcsroundtrip_kw.xisf"})
        ASSERT_TRUE(QFile::link(victim, temp.dir.filePath(name)));
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int k = 0; k < 4; ++k)
        runs.push_back(startCheck(program, {"--selftest-wcsroundtrip", program.path(QStringLiteral("wcs%1.txt").arg(k))}));
    for (int k = 0; k < 4; ++k) {
        ASSERT_TRUE(runs[std::size_t(k)]->waitForFinished(120000));
        EXPECT_EQ(runs[std::size_t(k)]->exitCode(), 0);
        EXPECT_TRUE(fileBytes(program.path(QStringLiteral("wcs%1.txt").arg(k))).contains("ALL PASS"));
    }
    EXPECT_EQ(fileBytes(victim), "the user's file");
    EXPECT_EQ(temp.entries().size(), 3);  // the victim and its two links
}

// A picture whose suffix names no image format, over a file of the user's:
// one line, the check fails (the splash keeps its verdict), the file keeps
// every byte.
TEST(WholeOrNothing, APictureWithAnUnknownSuffixLeavesTheFile) {
    struct Case {
        const char* option;
        int code;
    };
    for (const Case& c : {Case{"--selftest-icons", 1}, Case{"--selftest-sddcurve", 1}, Case{"--selftest-splash", 0},
                          Case{"--selftest-overlaybtn", 1}}) {
        SCOPED_TRACE(c.option);
        CheckProgram program;
        QByteArray kept(17912, '\0');
        for (int i = 0; i < kept.size(); ++i) kept[i] = char(i * 7);
        const QString path = program.path("keep.dat");
        ASSERT_TRUE(writeBytes(path, kept));
        const ProgramResult r = program.run({c.option, path});
        ASSERT_FALSE(r.crashed);
        EXPECT_EQ(r.exitCode, c.code);
        EXPECT_TRUE(r.err.contains("could not write " + path + ": Unsupported image format")) << r.err.toStdString();
        EXPECT_EQ(fileBytes(path), kept);
        EXPECT_EQ(QDir(program.path("")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                  QStringList{"keep.dat"});
    }
}

// A FIFO where the report goes is not opened (nothing waits on it) and
// stays a FIFO; the check fails with one line.
TEST(WholeOrNothing, AReportPathThatIsAFifoIsRefused) {
    for (const char* option : {"--selftest-ranges", "--selftest-icons", "--selftest-eraser"}) {
        SCOPED_TRACE(option);
        CheckProgram program;
        const QString fifo = program.path("report.png");
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const ProgramResult r = program.run({option, fifo}, QStringLiteral(QV_PROGRAM), 60000);
        ASSERT_FALSE(r.crashed) << "the check blocked on the FIFO";
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_TRUE(r.err.contains("could not write " + fifo + ": not a regular file")) << r.err.toStdString();
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(fifo).constData(), &st), 0);
        EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
}

// Killed at random moments while it writes over a whole report (or
// picture) of an earlier run: what stands at the path is always a whole
// one, never an empty or cut file.
TEST(WholeOrNothing, KilledAtRandomMomentsLeavesAWholeReport) {
    struct Case {
        const char* option;
        const char* name;
    };
    for (const Case& c : {Case{"--selftest-ranges", "ranges.tsv"}, Case{"--selftest-sddcurve", "curve.png"},
                          Case{"--selftest-eraser", "eraser.txt"}}) {
        SCOPED_TRACE(c.option);
        CheckProgram program;
        const QString path = program.path(c.name);
        QElapsedTimer clock;
        clock.start();
        ASSERT_FALSE(program.run({c.option, path}).crashed);
        const int runMs = int(clock.elapsed());
        const QByteArray whole = fileBytes(path);
        ASSERT_FALSE(whole.isEmpty());
        std::mt19937 random(99);
        constexpr int kTries = 12;
        for (int t = 0; t < kTries; ++t) {
            auto run = startCheck(program, {c.option, path});
            run->waitForStarted();
            run->waitForFinished(std::uniform_int_distribution<int>(0, runMs + 50)(random));
            run->kill();
            run->waitForFinished(10000);
            EXPECT_EQ(fileBytes(path), whole) << "try " << t;
        }
    }
}

// Runs the program with arguments given as bytes, as a shell passes them,
// in the program's working folder; its exit code (-1 when it did not end
// by itself within the time).
int runWithBytes(const CheckProgram& program, const std::vector<QByteArray>& arguments) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(QFile::encodeName(program.path("")).constData()) != 0) ::_exit(127);
        const QProcessEnvironment env = environmentOf(program);
        for (const QString& key : env.keys()) ::setenv(key.toLocal8Bit().constData(), env.value(key).toLocal8Bit().constData(), 1);
        ::unsetenv("DISPLAY");
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        std::vector<char*> argv;
        QByteArray programPath(QV_PROGRAM);
        argv.push_back(programPath.data());
        std::vector<QByteArray> copies = arguments;
        for (QByteArray& a : copies) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execv(programPath.constData(), argv.data());
        ::_exit(127);
    }
    int status = 0;
    for (int waited = 0; waited < 600; ++waited) {
        if (::waitpid(child, &status, WNOHANG) == child) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        ::usleep(100000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    return -1;
}

// An input and a report whose names are not UTF-8: the input opens, the
// report is written under its own bytes, an existing one is refused, and
// nothing else is left in the folder.
TEST(AnyFileName, AnInputAndAReportWhoseNamesAreNotUtf8) {
    CheckProgram program;
    const QByteArray folder = QFile::encodeName(program.path(""));
    const QByteArray input = folder + "/in\xff\xfe.xisf";
    const QByteArray report = folder + "/r\xff.txt";
    const QByteArray fixture = fileBytes(QStringLiteral(QV_TEST_SOURCE_DIR "/../files/fixtures/u8_gray_plain.xisf"));
    ASSERT_FALSE(fixture.isEmpty());
    {
        const int fd = ::open(input.constData(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, fixture.constData(), std::size_t(fixture.size())), fixture.size());
        ::close(fd);
    }
    // The folder's names as bytes (Qt would decode them).
    const auto names = [&] {
        std::vector<QByteArray> out;
        DIR* dir = ::opendir(folder.constData());
        if (!dir) return out;
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") out.push_back(name);
        }
        ::closedir(dir);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto reportBytes = [&] {
        QByteArray bytes;
        const int fd = ::open(report.constData(), O_RDONLY);
        if (fd < 0) return bytes;
        char chunk[4096];
        for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) bytes.append(chunk, n);
        ::close(fd);
        return bytes;
    };
    EXPECT_EQ(runWithBytes(program, {"--selftest-xisfread", "in\xff\xfe.xisf", "r\xff.txt"}), 0);
    const QByteArray first = reportBytes();
    EXPECT_TRUE(first.contains("ALL PASS")) << first.toStdString();
    std::vector<QByteArray> expected{"in\xff\xfe.xisf", "r\xff.txt"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    // The same report path again: refused as existing, by its own name.
    EXPECT_EQ(runWithBytes(program, {"--selftest-xisfread", input, report}), 2);
    EXPECT_EQ(reportBytes(), first);
    EXPECT_EQ(names(), expected);
}

// A catalogue in a folder whose name is not UTF-8 opens with the
// supplement beside it, as under any other name.
TEST(AnyFileName, ACatalogueInAFolderWhoseNameIsNotUtf8KeepsItsSupplement) {
    CheckProgram program;
    const std::string folder = QFile::encodeName(program.path("")).toStdString() + "/sky\xff";
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    std::mt19937_64 rng(5);
    ASSERT_TRUE(qvtest::writeFile(folder + "/gaia.cat",
                                  qvtest::buildCatalog(qvtest::randomStars(rng, 2000, 0.0, 0.0, 180.0, 6.0, 19.0), 3, true)));
    ASSERT_TRUE(qvtest::writeFile(folder + "/gaia_001.cat",
                                  qvtest::buildCatalog(qvtest::randomStars(rng, 2000, 0.0, 0.0, 180.0, 6.0, 19.0), 3, true)));
    EXPECT_EQ(runWithBytes(program, {"--selftest-catalogset", "sky\xff/gaia.cat", "80", "10", "6", "set.txt"}), 0);
    const QString report = QString::fromUtf8(fileBytes(program.path("set.txt")));
    EXPECT_TRUE(report.contains("fileCount=2  supplementCount=1\n")) << report.toStdString();
}

}  // namespace
