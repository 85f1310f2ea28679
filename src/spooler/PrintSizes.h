// The sheet every job is printed on, and the resolutions a print is planned at: one place for the
// sizes that the spooler requests, the page streams and the plan must agree on.
#pragma once

// Every job is printed on A4, whatever the queue's default media: its name in IPP (PWG 5101.1),
// its size in hundredths of a millimetre as IPP media sizes count, and in PostScript points.
inline constexpr char kA4Media[] = "iso_a4_210x297mm";
inline constexpr int kA4WidthHmm = 21000;
inline constexpr int kA4HeightHmm = 29700;
inline constexpr double kA4WidthPt = 210 / 25.4 * 72;   // 595.2756
inline constexpr double kA4HeightPt = 297 / 25.4 * 72;  // 841.8898

// The finest resolution a print is planned at: finer adds memory and time but nothing a repair
// order needs. The fallback is for a queue that names no resolution.
inline constexpr int kMaxPrintDpi = 600;
inline constexpr int kFallbackPrintDpi = 300;
