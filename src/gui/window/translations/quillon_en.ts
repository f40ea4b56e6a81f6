<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>quillon::gui::Account</name>
    <message>
        <source>%1小时</source>
        <translation>%1 h </translation>
    </message>
    <message>
        <source>%1分</source>
        <translation>%1 min </translation>
    </message>
    <message>
        <source>%1秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>quillon::gui::AccountController</name>
    <message>
        <source>登录失败：</source>
        <translation>Login failed: </translation>
    </message>
    <message>
        <source>查询失败：</source>
        <translation>Query failed: </translation>
    </message>
</context>
<context>
    <name>quillon::gui::BalanceDialog</name>
    <message>
        <source>查看消费记录</source>
        <translation>Show consumption log</translation>
    </message>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>类型</source>
        <translation>Type</translation>
    </message>
    <message>
        <source>金额</source>
        <translation>Amount</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>消费记录及余额</source>
        <translation>Balance and consumption log</translation>
    </message>
    <message>
        <source>剩余时长：</source>
        <translation>Time left:</translation>
    </message>
    <message>
        <source>查询失败：</source>
        <translation>Query failed: </translation>
    </message>
    <message>
        <source>充值</source>
        <translation>Top up</translation>
    </message>
    <message>
        <source>消费</source>
        <translation>Used</translation>
    </message>
</context>
<context>
    <name>quillon::gui::BatchStatus</name>
    <message>
        <source>正在生成字幕，请稍候...</source>
        <translation>Making subtitles, please wait...</translation>
    </message>
    <message>
        <source>正在提取音频，请稍候…</source>
        <translation>Extracting the audio, please wait…</translation>
    </message>
    <message>
        <source>正在上传音频，请稍后…</source>
        <translation>Uploading the audio, please wait…</translation>
    </message>
    <message>
        <source>正在上传文本，请稍后…</source>
        <translation>Uploading the transcript, please wait…</translation>
    </message>
    <message>
        <source>正在生成字幕，请稍后…</source>
        <translation>Making subtitles, please wait…</translation>
    </message>
    <message>
        <source>耗时：</source>
        <translation>Time taken:</translation>
    </message>
</context>
<context>
    <name>quillon::gui::HistoryDialog</name>
    <message>
        <source>时间</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>音视频</source>
        <translation>Media</translation>
    </message>
    <message>
        <source>音视频大小</source>
        <translation>Media size</translation>
    </message>
    <message>
        <source>音视频时长</source>
        <translation>Media length</translation>
    </message>
    <message>
        <source>文本</source>
        <translation>Transcript</translation>
    </message>
    <message>
        <source>文本大小</source>
        <translation>Transcript size</translation>
    </message>
    <message>
        <source>历史信息</source>
        <translation>History</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>查询失败：</source>
        <translation>Query failed: </translation>
    </message>
</context>
<context>
    <name>quillon::gui::LoginDialog</name>
    <message>
        <source>记住密码</source>
        <translation>Remember password</translation>
    </message>
    <message>
        <source>自动登录</source>
        <translation>Log in automatically</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>用户登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>用户名不能为空！</source>
        <translation>The user name cannot be empty!</translation>
    </message>
    <message>
        <source>密码不能为空！</source>
        <translation>The password cannot be empty!</translation>
    </message>
    <message>
        <source>登录失败：</source>
        <translation>Login failed: </translation>
    </message>
</context>
<context>
    <name>quillon::gui::MainWindow</name>
    <message>
        <source>打开文件</source>
        <translation>Open files</translation>
    </message>
    <message>
        <source>选择字幕</source>
        <translation>Choose subtitles</translation>
    </message>
    <message>
        <source>编辑字幕</source>
        <translation>Edit subtitles</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>历史信息</source>
        <translation>History</translation>
    </message>
    <message>
        <source>充值</source>
        <translation>Top up</translation>
    </message>
    <message>
        <source>余额</source>
        <translation>Balance</translation>
    </message>
    <message>
        <source>修改密码</source>
        <translation>Change password</translation>
    </message>
    <message>
        <source>取消自动登录</source>
        <translation>Stop auto login</translation>
    </message>
    <message>
        <source>字幕制作</source>
        <translation>Subtitles</translation>
    </message>
    <message>
        <source>账号信息</source>
        <translation>Account</translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Log in</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Log out</translation>
    </message>
    <message>
        <source>注册</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>查找</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>正在生成字幕，请稍候...</source>
        <translation>Making subtitles, please wait...</translation>
    </message>
    <message>
        <source>耗时：</source>
        <translation>Time taken:</translation>
    </message>
    <message>
        <source>当前用户：</source>
        <translation>User: </translation>
    </message>
    <message>
        <source>关于 Pellador(&amp;A)...</source>
        <translation>&amp;About Pellador...</translation>
    </message>
    <message>
        <source>关于 Pellador</source>
        <translation>About Pellador</translation>
    </message>
    <message>
        <source>Pellador，1.0 版</source>
        <translation>Pellador, version 1.0</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>正在生成字幕，是否停止并退出？</source>
        <translation>Subtitles are being made. Stop and quit?</translation>
    </message>
    <message>
        <source>是</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>否</source>
        <translation>No</translation>
    </message>
    <message>
        <source>还没有保存字幕文件，是否保存字幕？</source>
        <translation>The subtitles have not been saved. Save them?</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>quillon::gui::RegistDialog</name>
    <message>
        <source>注册</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>用户注册</source>
        <translation>Register</translation>
    </message>
    <message>
        <source>用户名</source>
        <translation>User name</translation>
    </message>
    <message>
        <source>密码</source>
        <translation>Password</translation>
    </message>
    <message>
        <source>确认密码</source>
        <translation>Confirm password</translation>
    </message>
    <message>
        <source>email</source>
        <translation>E-mail</translation>
    </message>
    <message>
        <source>手机号</source>
        <translation>Mobile number</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>用户名不能为空！</source>
        <translation>The user name cannot be empty!</translation>
    </message>
    <message>
        <source>密码不能为空！</source>
        <translation>The password cannot be empty!</translation>
    </message>
    <message>
        <source>Email不能为空！</source>
        <translation>The e-mail cannot be empty!</translation>
    </message>
    <message>
        <source>密码不一致！</source>
        <translation>The passwords differ!</translation>
    </message>
    <message>
        <source>用户名长度不能超过32个字符！</source>
        <translation>The user name cannot be longer than 32 characters!</translation>
    </message>
    <message>
        <source>请输入合法的email！</source>
        <translation>Please enter a valid e-mail address!</translation>
    </message>
    <message>
        <source>用户名只能包含字母或数字！</source>
        <translation>The user name may contain only letters and digits!</translation>
    </message>
    <message>
        <source>注册失败:</source>
        <translation>Registration failed: </translation>
    </message>
    <message>
        <source>注册成功！请前往邮箱 %1 激活帐号!</source>
        <translation>Registered! Please activate the account from the mail sent to %1!</translation>
    </message>
</context>
<context>
    <name>quillon::gui::Startup</name>
    <message>
        <source>字幕制作</source>
        <translation>Subtitles</translation>
    </message>
    <message>
        <source>要编辑的 SubRip 字幕文件</source>
        <translation>SubRip subtitle file to edit</translation>
    </message>
    <message>
        <source>字幕对应的音视频文件</source>
        <translation>the media file the subtitles belong to</translation>
    </message>
</context>
<context>
    <name>quillon::gui::StatusLine</name>
    <message>
        <source>正在生成字幕，请稍候...</source>
        <translation>Making subtitles, please wait...</translation>
    </message>
</context>
<context>
    <name>quillon::gui::UpdatePasswordDlg</name>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>修改密码</source>
        <translation>Change password</translation>
    </message>
    <message>
        <source>原密码</source>
        <translation>Old password</translation>
    </message>
    <message>
        <source>新密码</source>
        <translation>New password</translation>
    </message>
    <message>
        <source>确认密码</source>
        <translation>Confirm password</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>原密码不能为空！</source>
        <translation>The old password cannot be empty!</translation>
    </message>
    <message>
        <source>密码不能为空！</source>
        <translation>The password cannot be empty!</translation>
    </message>
    <message>
        <source>确认密码不能为空！</source>
        <translation>The confirmation cannot be empty!</translation>
    </message>
    <message>
        <source>新密码不一致！</source>
        <translation>The new passwords differ!</translation>
    </message>
    <message>
        <source>更新密码失败:</source>
        <translation>Password change failed: </translation>
    </message>
    <message>
        <source>更新密码成功！</source>
        <translation>The password was changed!</translation>
    </message>
</context>
<context>
    <name>quillon::gui::VideoView</name>
    <message>
        <source>欢迎使用OstrevoLirandu！</source>
        <translation>Welcome to OstrevoLirandu!</translation>
    </message>
</context>
</TS>
