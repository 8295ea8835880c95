// Video exports through an external ffmpeg: the frame geometry of each 3D
// layout, the fixed argument lists (never a shell; output paths absolute,
// so no name reads as an option), the temporary output beside the target
// and the batched render-and-write loop with its Cancel, its back-pressure
// and its wait for ffmpeg's end with events flowing. Sizes in pixels; raw
// frames are RGB24 rows without padding.
#pragma once

#include "mainwindow/export_budget.h"

#include <QImage>
#include <QSize>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

class QProcess;
class ExportProgressDialog;

// ffmpeg's queued input above which writing pauses.
inline constexpr qint64 kEncoderQueueLimit = 16777216;
// The tail of ffmpeg's error output shown to the user.
inline constexpr int kStderrTailChars = 500;

// What ffmpeg is told with "-s" for a scene in a 3D layout.
QSize encodeInputSize(QSize scene, int stereo3d);
// Each eye inside a packed frame (layouts 2 to 4).
QSize encodeEyeSize(QSize scene, int stereo3d);
// The dialog's box, even sides, twice as wide for full side by side; an
// empty size for "Original".
QSize encodeOutputBox(int width, int height, int stereo3d);
// The -vf filter: an even crop without a box, else the fit and letterbox;
// a packed pair (layouts 2 to 4) is fitted and padded eye by eye, each in
// its own half of the box.
QString encodeFilter(QSize input, QSize box, bool hasStars, int stereo3d = 0);

// H.264 level 6.2, the highest there is: at most this many 16 x 16
// macroblocks in a frame, and no side longer than sqrt(8 x that) blocks.
inline constexpr int kH264Level62Macroblocks = 139264;
// The longest side libx264 takes.
inline constexpr int kX264MaxSide = 16384;
// The longest side a frame may have at a level of maxMacroblocks that
// libx264 also takes.
int h264MaxSide(int maxMacroblocks = kH264Level62Macroblocks);
// The largest size of the frame's aspect whose macroblocks and both sides
// fit the level (and libx264), the width a multiple of 4 (two even eyes)
// and the height even; the frame itself when it fits.
QSize h264LevelFit(QSize frame, int maxMacroblocks = kH264Level62Macroblocks);

// The MP4 or GIF command line. `filtered` is the size the filter gives
// (the box, or the even input without one); an MP4 larger than level 6.2
// (or libx264) takes is scaled down to fit, aspect kept, and declares it.
QStringList videoArguments(QSize input, int fps, bool gif, const QString& filter, const QString& output,
                           QSize filtered = QSize());
// The size encodeFilter's filter gives.
QSize encodeFilteredSize(QSize input, QSize box);
// The pair is scaled (both eyes alike) to fit H.264 level 6.2, which the
// stream declares.
QStringList stereoVideoArguments(QSize input, int fps, const QStringList& extra, const QString& output);
// A 3-second loop of one still frame, kept to level 6.2 as the videos are
// when the still's size is given; VR180 adds its stereo mode tag.
QStringList stillVideoArguments(const QString& stillPath, bool vr180, const QString& output, QSize still = QSize());

// The last kStderrTailChars characters of ffmpeg's error output, led by the
// last line naming an error when that line lies before them.
QString stderrTail(const QByteArray& standardError);

// A name in the target's folder for the encoder to write to, with the
// target's extension (ffmpeg picks the container by it); empty when the
// folder cannot take a file.
QString temporaryBeside(const QString& target);
// Stores the chosen file's folder as the next export folder (export/lastDir).
void rememberExportDir(const QString& path);

// Replaces target with the finished temporary in one rename, giving it the
// mode any saved file gets (0666 less the umask).
bool replaceWithTemporary(const QString& temporary, const QString& target);
// Removes an unfinished temporary and its record.
void discardTemporary(const QString& temporary);
// At start: removes the temporaries recorded by exports that never ended
// (the program was killed), except those of another running instance (its
// process id live, with the start time recorded and this program). A file
// goes only while it is the regular file recorded (device and inode),
// reached without following links; every record of a process that is gone
// or is not this program is dropped. Returns how many files were removed.
int removeLeftoverExportTemporaries();

// Renders one frame on a worker thread: RGB888, or a null image when it
// fails.
using FrameRenderer = std::function<QImage(int frame)>;

enum class EncodeEnd {
    Finished,     // ffmpeg ended normally with exit code 0
    Cancelled,    // the user pressed Cancel; ffmpeg killed
    FrameFailed,  // a frame did not render; ffmpeg killed
    EncoderDied,  // ffmpeg stopped reading before every frame was sent
    EncoderFailed,  // non-zero exit or a crash
};

struct EncodeOutcome {
    EncodeEnd end = EncodeEnd::Finished;
    int failedFrame = -1;  // with FrameFailed
    int exitCode = 0;
    int framesWritten = 0;
    int pauses = 0;  // waits while more than kEncoderQueueLimit was queued
    int guiFrames = 0;  // frames the GUI thread rendered
    QString stderrText;  // the tail
};

// Renders `frames` frames in batches of budget.window on min(batch,
// workers) threads and writes them in order to a started ffmpeg, then
// closes its input and waits for it while the dialog stays up. The cancel
// flag is the one the dialog's Cancel sets. With guiRender the GUI thread
// also renders, taking frames from the workers' counter while it waits
// (the GPU renderer lives on it).
EncodeOutcome runBatchedEncode(QProcess& ffmpeg, int frames, EncodeBudget budget, const FrameRenderer& render,
                               ExportProgressDialog& dialog, const FrameRenderer* guiRender = nullptr);

// Starts ffmpeg with the fixed argument list, read-write, waiting up to 5 s.
bool startEncoder(QProcess& process, const QString& program, const QStringList& arguments);
