// Entry point. The windows are not part of this build yet, so the program
// says so and leaves; the engine is exercised by the test suites.
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Quarvel Studio");
    QCoreApplication::setOrganizationName("Vostrel Labs");
    QCoreApplication::setApplicationVersion("1.2.0");
    std::fprintf(stderr,
                 "Quarvel Studio 1.2.0: this build holds the computing engine only; "
                 "the main window is not part of it. Run ./test.sh to exercise the engine.\n");
    return 0;
}
