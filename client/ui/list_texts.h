// The texts and image references of the two song lists.
#pragma once

#include <string_view>

namespace tunehaul::ui {

// Shared by both lists.
inline constexpr char16_t kCaptionTip[] = u"提示";
inline constexpr char kCheckBoxNormalImage[] =
    "file='image\\checkbox1.png' dest='0,6,18,24' source='0,0,18,18'";
inline constexpr char kCheckBoxSelectedImage[] =
    "file='image\\checkbox2.png' dest='0,6,18,24' source='0,0,18,18'";
inline constexpr int kRowHeight = 30;
// Text colours of the cells: the song's name, and everything else.
inline constexpr char kBodyTextColor[] = "#FF1D2433";
inline constexpr char kSecondaryTextColor[] = "#FF5B6576";

// Search result list.
inline constexpr std::string_view kSearchListClass = "SearchListUI";
inline constexpr std::string_view kSearchListInterface = "SearchList";
inline constexpr char16_t kDownloadText[] = u"下载";
inline constexpr char16_t kDownloadingText[] = u"下载中";
inline constexpr char16_t kDownloadStartedText[] = u"下载中……";
inline constexpr char16_t kDownloadedText[] = u"已下载";
inline constexpr char16_t kDownloadAgainQuestion[] = u"已下载该任务，是否重新下载？";
// The download button's look: font, colours (alpha, red, green, blue) and padding.
inline constexpr char kDownloadButtonFont[] = "2";
inline constexpr char kDownloadButtonTextColor[] = "#001E781E";
inline constexpr char kDownloadButtonHotTextColor[] = "#0007DCB8";
inline constexpr char kDownloadButtonPushedTextColor[] = "#FFD90000";
inline constexpr char kDownloadButtonTextPadding[] = "0,0,4,0";
// A started or finished song's button is greyed, so that it does not read as one to click.
inline constexpr char kDownloadButtonDisabledTextColor[] = "#FF8A94A6";

// Download list.
inline constexpr std::string_view kDownloadListClass = "DownloadListUI";
inline constexpr std::string_view kDownloadListInterface = "DownloadList";
inline constexpr char16_t kOpButtonName[] = u"opbtn";
inline constexpr char16_t kOpenButtonName[] = u"openbtn";
inline constexpr char16_t kOpenFolderButtonName[] = u"openfolderbtn";
inline constexpr char16_t kDeleteButtonName[] = u"deletebtn";
inline constexpr char16_t kOpenFileTip[] = u"打开文件";
inline constexpr char16_t kOpenFolderTip[] = u"打开目录";
inline constexpr char16_t kDeleteTip[] = u"删除任务";
inline constexpr char16_t kDownloadingTip[] = u"正在下载";
inline constexpr char16_t kPausedTip[] = u"任务暂停";
inline constexpr char16_t kCompleteTip[] = u"下载完成";
inline constexpr char16_t kWaitingTip[] = u"排队中";
inline constexpr char16_t kFailedTip[] = u"下载失败";
inline constexpr char16_t kDeleteQuestion[] = u"是否删除当前任务？";
// Opening failed: the desktop's reason follows.
inline constexpr char16_t kOpenFileFailedText[] = u"无法打开文件：";
inline constexpr char16_t kOpenFolderFailedText[] = u"无法打开目录：";
// The percent beside the bar, in the skin's second (smaller) font so that "100.0%" fits.
inline constexpr char kPercentFont[] = "1";
inline constexpr char kSliderBkImage[] = "image\\slider_bkg.png";
inline constexpr char kSliderForeImage[] = "image\\slider_pos.png";
// The file names of an icon's four state images: normal, hot, pushed, disabled.
inline constexpr char kOpenFileIcon[] = "image\\op_打开文件";
inline constexpr char kOpenFolderIcon[] = "image\\op_打开目录";
inline constexpr char kDeleteIcon[] = "image\\op_删除";
inline constexpr char kPauseIcon[] = "image\\op_暂停";
inline constexpr char kStartIcon[] = "image\\op_开始";
// Icons with one image: the state of a row its button cannot change.
inline constexpr char kCompleteImage[] = "image\\op_完成.png";
inline constexpr char kWaitingImage[] = "image\\op_等待.png";
inline constexpr char kFailedImage[] = "image\\op_失败.png";

// The filter names (the main window's option buttons).
inline constexpr char16_t kFilterAll[] = u"alldown";
inline constexpr char16_t kFilterDownloading[] = u"downloading";
inline constexpr char16_t kFilterDownloaded[] = u"downloaded";

}  // namespace tunehaul::ui
