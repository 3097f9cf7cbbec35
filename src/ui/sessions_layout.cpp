#include "ui/sessions_layout.h"

#include <array>

#include "ui/sessions_screen.h"

namespace kelu::ui {
namespace {

using K = ControlKind;
using F = ControlFont;

// Boxes for IDs, addresses and numbers lay out their own text left to right (they would
// otherwise show the ID groups, or the parts of an address, in reverse order); their place in
// the mirrored panel stays as it is.
constexpr unsigned kNumberBox = kLeftToRight;

constexpr ControlRow kPanelRows[] = {
    {K::label, -1, "رقمك الدول — شاركه مع من يريد الاتصال", 0, 8, 452, 20, kStyleNone, F::body},
    {K::label, kOwnIdDisplayId, "", 0, 32, 452, 44, kCentred, F::id},
    {K::push_button, kCopyButtonId, "نسخ الرقم", 342, 82, 100, 28, kStyleNone, F::body},
    {K::label, kFingerprintDisplayId, "", 0, 86, 334, 22, kStyleNone, F::body},
    {K::label, -1, "أدخل رقم الجهاز البعيد للتحكم", 0, 120, 452, 20, kStyleNone, F::body},
    {K::edit, kRemoteIdBoxId, "", 0, 142, 294, 36, kCentred | kNumberBox, F::id},
    {K::push_button, kForgetDeviceButtonId, "Forget this device", 302, 142, 150, 36, kStyleNone,
     F::body},
    {K::label, -1, "كلمة سر الاتصال (اختياري)", 0, 186, 452, 20, kStyleNone, F::body},
    {K::edit, kConnectionPasswordBoxId, "", 0, 208, 452, 30, kCentred | kNumberBox | kPassword,
     F::body},
    {K::push_button, kConnectButtonId, "اتصال", 0, 244, 452, 36, kStyleNone, F::large},
    {K::label, -1, "الاتصالات الواردة", 0, 292, 452, 20, kStyleNone, F::body},
    {K::radio, kFirstPolicyRadioId, "سؤال قبول / رفض دائماً", 0, 316, 452, 22, kStyleNone, F::body},
    {K::radio, kFirstPolicyRadioId + 1, "سؤال عند فتح البرنامج فقط", 0, 342, 452, 22, kStyleNone,
     F::body},
    {K::radio, kFirstPolicyRadioId + 2, "قبول تلقائي بدون سؤال", 0, 368, 452, 22, kStyleNone,
     F::body},
    // What automatic acceptance without a password means, next to that choice; in the warning
    // colour while it is the one in force.
    {K::label, kOpenAccessNoteId,
     "مع القبول التلقائي بدون كلمة سر يستطيع أي شخص يعرف رقم هذا الجهاز التحكم به. "
     "كلمة سر الدخول التلقائي تمنع ذلك.",
     0, 392, 452, 40, kStyleNone, F::small},
    {K::label, -1, "كلمة سر الدخول التلقائي (للبعيد)", 0, 444, 452, 20, kStyleNone, F::body},
    {K::push_button, kSetPasswordButtonId, "تعيين", 0, 468, 90, 28, kStyleNone, F::body},
    {K::push_button, kRemovePasswordButtonId, "إزالة", 98, 468, 90, 28, kStyleNone, F::body},
    {K::label, -1, "جودة الشاشة", 0, 508, 452, 20, kStyleNone, F::body},
    {K::drop_list, kQualityListId, "", 0, 530, 452, 140, kStyleNone, F::body},
    {K::label, -1, "الاتصال والريلي", 0, 564, 452, 22, kStyleNone, F::heading},
    {K::check_box, kUseRelayCheckId, "استخدام ريلي Kelu", 0, 590, 452, 22, kStyleNone, F::body},
    {K::label, -1, "Relay IP:", 0, 618, 80, 20, kStyleNone, F::body},
    {K::edit, kRelayAddressBoxId, "", 90, 616, 352, 24, kNumberBox, F::body},
    {K::label, -1, "UDP:", 0, 648, 40, 20, kStyleNone, F::body},
    {K::edit, kRelayUdpPortBoxId, "", 45, 646, 60, 24, kNumberBox, F::body},
    {K::label, -1, "Signaling:", 115, 648, 70, 20, kStyleNone, F::body},
    {K::edit, kRelaySignalingPortBoxId, "", 190, 646, 60, 24, kNumberBox, F::body},
    {K::label, -1, "Video:", 260, 648, 45, 20, kStyleNone, F::body},
    {K::edit, kRelayVideoPortBoxId, "", 310, 646, 60, 24, kNumberBox, F::body},
    {K::label, -1, "Local UDP:", 0, 678, 80, 20, kStyleNone, F::body},
    {K::edit, kLocalPortBoxId, "", 90, 676, 60, 24, kNumberBox, F::body},
    {K::check_box, kDirectLanCheckId, "LAN مباشر", 170, 678, 282, 22, kStyleNone, F::body},
    {K::label, -1, "الجلسات الأخيرة", 0, 712, 180, 20, kStyleNone, F::body},
    // The recent sessions, two by two; each tile's status dot sits in its top corner.
    {K::tile, kFirstTileId, "-", 0, 738, 220, 70, kStyleNone, F::body},
    {K::tile_dot, -1, "●", 8, 744, 14, 18, kStyleNone, F::body},
    {K::tile, kFirstTileId + 1, "-", 232, 738, 220, 70, kStyleNone, F::body},
    {K::tile_dot, -1, "●", 240, 744, 14, 18, kStyleNone, F::body},
    {K::tile, kFirstTileId + 2, "-", 0, 820, 220, 70, kStyleNone, F::body},
    {K::tile_dot, -1, "●", 8, 826, 14, 18, kStyleNone, F::body},
    {K::tile, kFirstTileId + 3, "-", 232, 820, 220, 70, kStyleNone, F::body},
    {K::tile_dot, -1, "●", 240, 826, 14, 18, kStyleNone, F::body},
};

constexpr int kBottomRowY = 660;
constexpr int kStatusX = 226;
constexpr ControlRow kWindowRows[] = {
    {K::push_button, kCancelButtonId, "إلغاء", 24, kBottomRowY, 90, 36, kStyleNone, F::body},
    {K::push_button, kSaveButtonId, "حفظ", 124, kBottomRowY, 90, 36, kStyleNone, F::body},
    // The connection status, in the program's English, reads left to right beside the buttons.
    {K::label, kStatusLineId, "", kStatusX, kBottomRowY - 8, kClientWidth - 24 - kStatusX, 48,
     kLeftToRight | kNoPrefix, F::body},
};

}  // namespace

std::span<const ControlRow> sessions_panel_rows() { return kPanelRows; }
std::span<const ControlRow> sessions_window_rows() { return kWindowRows; }

}  // namespace kelu::ui
