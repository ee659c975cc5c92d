// The Turkish texts of the window, its error box and the terminal mode, in
// windows-1254 like every text of the tool (Cp1254ToUtf8 turns them into
// UTF-8 for Qt and the terminal). Written with \x escapes so the bytes do not
// depend on the source file's encoding.
#pragma once

namespace PortCheckText {

inline constexpr char kProgramTitle[] = "portkontrol";
inline constexpr char kCaption[] = "Modemden > Port Y\xF6nlendirme Kontrol";
inline constexpr char kStart[] = "Ba\xFElat";
inline constexpr char kStop[] = "Durdur";
inline constexpr char kPort[] = "Port:";
inline constexpr char kDefaultPort[] = "80";
inline constexpr char kLinksTitle[] = "Ba\xF0lant\xFD Test Linkleri";
inline constexpr char kLocalLink[] = "Yerel A\xF0 :";
inline constexpr char kInternetLink[] = "\xDDnternet :";
// The link labels before the first Start: two blanks.
inline constexpr char kNoLink[] = "  ";
inline constexpr char kCredit[] = "portkontrol \x97 NetKit ile yaz\xFDld\xFD";
// The activation error: exception class name, then its message.
inline constexpr char kActivationError[] = "Hata Kodu : %s \r\nA\xE7\xFDklama :\"%s\".";

}  // namespace PortCheckText
