// Styles and text of the one-line status labels under an input in the
// plate-solve dialogs. Status labels show rich text only where the dialog
// itself adds markup; every typed name, resolver or solver text goes
// through statusHtml so it is shown literally.
#pragma once

#include <QString>

namespace qvwin {

inline constexpr char kStatusNeutralStyle[] = "color:#808090; font-size:11px;";
inline constexpr char kStatusSuccessStyle[] = "color:#2a8a2a; font-size:11px;";
inline constexpr char kStatusFailureStyle[] = "color:#b04040; font-size:11px;";
inline constexpr char kStatusBusyStyle[] = "color:#909090; font-size:11px;";

// Plain text as rich text that shows exactly those characters, line
// breaks included.
inline QString statusHtml(const QString& plain)
{
    QString html = plain.toHtmlEscaped();
    html.replace(QLatin1Char('\n'), QLatin1String("<br>"));
    return html;
}

} // namespace qvwin
