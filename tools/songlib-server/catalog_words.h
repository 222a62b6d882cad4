// Word lists the demo catalogue builds its song names and singers from, one set per language.
#pragma once

#include <array>
#include <string_view>

namespace songlib {

struct LanguageWords {
  std::string_view langType;  // lang_type value, as the client's language filter offers it
  std::string_view folder;    // folder of its files on the server
  std::string_view joiner;    // between the two halves of a name
  std::array<std::string_view, 8> heads;
  std::array<std::string_view, 8> tails;
  std::array<std::string_view, 6> singers;
};

inline constexpr std::array<LanguageWords, 6> kLanguageWords = {{
    {"国语",
     "Mandarin",
     "",
     {"月光", "春风", "雨夜", "海边", "星空", "故乡", "青春", "晴天"},
     {"恋曲", "之歌", "物语", "回忆", "的约定", "不了情", "小夜曲", "往事"},
     {"周华", "林静", "王菲菲", "陈晓东", "张雨生", "刘若兰"}},
    {"粤语",
     "Cantonese",
     "",
     {"旧日", "浪子", "红尘", "一生", "灯火", "海阔", "夜半", "千千"},
     {"情怀", "心声", "故事", "天空", "岁月", "未了情", "的风", "光辉"},
     {"黎明辉", "梅艳芬", "谭咏仁", "张学文", "陈慧娴", "郑秀雯"}},
    {"闽南语",
     "Hokkien",
     "",
     {"爱拼", "港都", "酒后", "雨夜", "家后", "台北", "故乡", "望春"},
     {"才会赢", "夜雨", "的心声", "花", "情歌", "的月", "人生", "思念"},
     {"叶启明", "江蕙兰", "洪荣宏", "陈雷", "黄乙玲", "施文彬"}},
    {"英语",
     "English",
     " ",
     {"Midnight", "Summer", "Golden", "Broken", "Silver", "Rock & Roll", "Lover's", "Blue"},
     {"Dreams", "Road", "Heart", "Rain", "Lights", "Night", "Memories", "Highway"},
     {"Amy Stone", "The Harbor Band", "Jack Miller", "Sofia Lane", "Blue Crows", "Ray Carter"}},
    {"日语",
     "Japanese",
     "",
     {"桜", "夏の", "星空の", "雨上がりの", "恋する", "遠い", "青い", "最後の"},
     {"メロディー", "約束", "物語", "季節", "ワルツ", "空", "手紙", "記憶"},
     {"山田花子", "佐藤健一", "スターライツ", "中島みゆ", "桜井翔子", "青空バンド"}},
    {"韩语",
     "Korean",
     " ",
     {"사랑", "봄날의", "푸른", "그리운", "하얀", "첫", "작은", "다시"},
     {"노래", "기억", "바다", "밤", "약속", "눈물", "편지", "하늘"},
     {"김민지", "이준호", "박서연", "별빛소년단", "최유나", "정하늘"}},
}};

inline constexpr std::array<std::string_view, 8> kCategories = {
    "流行", "摇滚", "民谣", "情歌", "舞曲", "经典老歌", "儿歌", "影视金曲"};

inline constexpr std::array<std::string_view, 6> kFileTypes = {"MKV", "MPG", "AVI",
                                                               "DAT", "VOB", "MP4"};

}  // namespace songlib
