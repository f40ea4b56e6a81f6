/*
 * Checks the text that subtitle_strerror gives for each error number. The library returns GBK
 * bytes while the expected table is written in UTF-8, so gbkToUtf8 converts each result before the
 * comparison. Numbers outside the table must all give the text of number 1.
 */
#include "varnok.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

namespace {

// Returns a marker that equals none of the expected texts when the bytes are not valid GBK, so a
// bad text fails its comparison.
std::string gbkToUtf8(const std::string& gbk)
{
    iconv_t converter = iconv_open("UTF-8", "GBK");
    std::string in = gbk;
    // Leaves room for three output bytes per input byte, more than a two-byte GBK character needs.
    std::string out(in.size() * 3 + 4, '\0');
    char* inPtr = in.data();
    char* outPtr = out.data();
    size_t inLeft = in.size();
    size_t outLeft = out.size();
    const size_t converted = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(converter);
    if (converted == static_cast<size_t>(-1))
        return "<not GBK>";
    // outLeft is the unused room. For the 8 bytes of text 20, out has 28 bytes, 12 are written and
    // 16 remain, so the string is cut to 12.
    out.resize(out.size() - outLeft);
    return out;
}

// The position in the array is the error number, so the order matters: entry 20 is the login
// success. A row added in the middle would shift every number after it.
const char* const kExpectedTexts[] = {
    "",
    "无效的错误码",
    "协议错误，使用TCP/UDP",
    "空变量",
    "内存不足",
    "无法申请到网络套接字",
    "无效的命令",
    "内存缓冲区错误",
    "网络连接错误",
    "文件打开错误",
    "获取文件状态错误",
    "读取网络数据包错误",
    "生成网络数据包错误",
    "发送网络数据包错误",
    "网络数据包头错误",
    "文件偏移错误",
    "无法获取数据包长度",
    "读取网络数据包头部错误",
    "读取网络数据包体错误",
    "未知的服务类型",
    "登录成功",
    "用户名或密码错误，无法登录",
    "登录服务内部错误",
    "用户不存在",
    "用户尚未激活",
    "登录数据包状态码错误",
    "更新成功",
    "更新错误",
    "更新服务内部错误",
    "更新数据包状态码错误",
    "会话验证成功",
    "会话错误",
    "会话服务内部错误",
    "会话数据包状态码错误",
    "退出成功",
    "退出错误",
    "退出服务内部错误",
    "退出数据包状态码错误",
    "充值成功",
    "充值错误",
    "充值服务内部错误",
    "充值数据包状态码错误",
    "注册成功",
    "用户名已经被占用，请选择一个其他的",
    "注册服务内部错误",
    "注册数据包状态码错误",
    "查询成功",
    "没有查询到该用户信息",
    "查询服务内部错误",
    "查询数据包状态码错误",
    "消费记录查询成功",
    "没有查询到该用户的消费信息",
    "消费记录查询服务内部错误",
    "消费记录查询数据包状态码错误",
    "余额查询成功",
    "没有查询到该用户的余额信息",
    "余额查询服务内部错误",
    "余额查询数据包状态码错误",
    "字幕生成成功",
    "字幕生成错误",
    "字幕服务内部错误",
    "字幕服务初始化失败",
    "读取偏移量错误",
    "推送音频错误",
    "推送文本错误",
    "发送超时",
    "接收超时",
    "网络数据包没有消息体",
    "消息体未知错误",
    "识别引擎处理错误",
    "识别引擎写错误",
    "识别引擎从磁盘获取文件错误",
    "识别引擎处理超时",
    "识别引擎未知错误",
    "您的账户余额不足，请及时充值",
    "请求已取消",
};

TEST(VarnokErrorTexts, EveryNumberOfTheTableGivesItsTextInGbk)
{
    static_assert(std::size(kExpectedTexts) == 76);
    for (int number = 0; number < 76; ++number) {
        const std::string gbk = subtitle_strerror(number);
        EXPECT_EQ(gbkToUtf8(gbk), kExpectedTexts[number]) << "number " << number;
    }
    // GBK bytes, not UTF-8.
    EXPECT_STREQ(subtitle_strerror(20), "\xB5\xC7\xC2\xBC\xB3\xC9\xB9\xA6");
}

TEST(VarnokErrorTexts, NumbersOutsideTheTableGiveTheInvalidNumberText)
{
    const std::string invalid = subtitle_strerror(1);
    // 76 is the first number past the table. The smallest int is written as a subtraction because
    // 2147483648 does not fit an int.
    for (int number : {76, 1000, -1, -2147483647 - 1, 2147483647})
        EXPECT_EQ(subtitle_strerror(number), invalid) << number;
    EXPECT_STREQ(subtitle_strerror(0), "");
}

}  // namespace
