// The user's preferences, one getter and one setter per key. Nothing is
// cached: every call opens its own QSettings (native format, the
// organisation and application names that start-up sets) and closes it
// before returning. Numeric keys with a range are clamped on reading and on
// writing; path setters given an empty text remove their key.
#pragma once

#include <QByteArray>
#include <QString>

// Files and folders the user configures, and what is really used.
QString aiDepthModelConfiguredPath();
void setAiDepthModelPath(const QString& path);
QString aiDepthModelPath();

QString aiModelPath();
void setAiModelPath(const QString& path);

QString ffmpegConfiguredPath();
void setFfmpegPath(const QString& path);
QString ffmpegPath();
bool ffmpegAvailable();
QString ffmpegOnPath();

QString gaiaCatalogConfiguredPath();
void setGaiaCatalogPath(const QString& path);
QString gaiaCatalogPath();
QString gaiaRelease();
QString gaiaCatalogByRelease(const QString& release);
QString gaiaCatalogDefaultPath();

QString solveCatalogConfiguredPath();
void setSolveCatalogPath(const QString& path);
QString solveCatalogPath();

QString defaultWorkFolder();
void setDefaultWorkFolder(const QString& folder);

QString userCatalogDir();
QString starPackDir();
QString starCatalogDir();
QString starPackBaseUrl();

// Plain preferences.
bool autosaveEnabled();
void setAutosaveEnabled(bool on);
int autosaveMinutes();
void setAutosaveMinutes(int minutes);
int previewCacheRamPercent();
void setPreviewCacheRamPercent(int percent);
int depthEditPreviewScale();
void setDepthEditPreviewScale(int scale);
bool flybyContinuousLoop();
void setFlybyContinuousLoop(bool on);
bool ongoingWiggle();
void setOngoingWiggle(bool on);
bool pairReplaceHidden();
void setPairReplaceHidden(bool hidden);
bool starRingSpotlight();
void setStarRingSpotlight(bool on);
int flybyScalePercent();
void setFlybyScalePercent(int percent);
// The stored choice, else off where OpenGL is drawn in software
// (app/gpu_choice.h decides).
bool gpu3dPreview();
void setGpu3dPreview(bool on);
int playPointAhead();
void setPlayPointAhead(int points);
bool playPointToEnd();
void setPlayPointToEnd(bool on);
bool starsTrueColor();
void setStarsTrueColor(bool on);
bool showPercent();
void setShowPercent(bool on);
bool updateAutoCheck();
void setUpdateAutoCheck(bool on);
QString updateInstallId();
QString updateSkippedVersion();
void setUpdateSkippedVersion(const QString& version);
// The Ed25519 key update manifests must be signed with: standard base64 of
// the 32-byte public key under this setting; absent or unusable, the key the
// program ships with.
inline constexpr const char* kUpdatePublicKeySetting = "update/publicKey";
QByteArray builtInUpdatePublicKey();
QByteArray updatePublicKey();

// Anaglyph view: both values read 0 when outside [-1, 1]; stored unclamped.
double anaglyphBalance();
void setAnaglyphBalance(double balance);
double anaglyphCyanHue();
void setAnaglyphCyanHue(double hue);
void anaglyphGains(double& red, double& green, double& blue);

// File dialogs. Mode 0 opens (or saves next to the document), mode 1 saves
// new work into the default work folder.
QString dialogStartPath(const QString& key, const QString& suggested, int mode);
void rememberDialogPath(const QString& key, const QString& path);
