<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>quillon::editor::AddFilesDialog</name>
    <message>
        <source>音视频文件 (*.avi *.mp4 *.mkv *.mpg *.mpeg *.wmv *.mp3 *.wav);;所有文件 (*)</source>
        <translation>Media files (*.avi *.mp4 *.mkv *.mpg *.mpeg *.wmv *.mp3 *.wav);;All files (*)</translation>
    </message>
    <message>
        <source>文本文件 (*.txt);;所有文件 (*)</source>
        <translation>Text files (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>自动添加同名文本文件</source>
        <translation>Add the transcript with the same name</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>添加文件</source>
        <translation>Add files</translation>
    </message>
    <message>
        <source>选择音视频</source>
        <translation>Choose media</translation>
    </message>
    <message>
        <source>选择文本</source>
        <translation>Choose transcript</translation>
    </message>
    <message>
        <source>添加</source>
        <translation>Add</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>视频</source>
        <translation>Video</translation>
    </message>
    <message>
        <source>文本</source>
        <translation>Transcript</translation>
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
        <source>没有发现文本文件：</source>
        <translation>No transcript found: </translation>
    </message>
    <message>
        <source>请先选择音/视频和对应的文本!</source>
        <translation>Choose a media file and its transcript first!</translation>
    </message>
    <message>
        <source>请先选择要删除的行!</source>
        <translation>Choose the rows to delete first!</translation>
    </message>
</context>
<context>
    <name>quillon::editor::ChooseJobDialog</name>
    <message>
        <source>正在生成字幕……</source>
        <translation>Generating subtitles…</translation>
    </message>
    <message>
        <source>字幕已生成</source>
        <translation>Subtitles generated</translation>
    </message>
    <message>
        <source>字幕生成失败</source>
        <translation>Generating subtitles failed</translation>
    </message>
    <message>
        <source>当前字幕信息</source>
        <translation>Current subtitles</translation>
    </message>
    <message>
        <source>请选择需要编辑的字幕</source>
        <translation>Choose the subtitles to edit</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>音视频文件</source>
        <translation>Media file</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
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
        <source>正在生成字幕,无法编辑</source>
        <translation>The subtitles are being generated and cannot be edited yet</translation>
    </message>
    <message>
        <source>生成字幕失败,无法编辑</source>
        <translation>Generating these subtitles failed; there is nothing to edit</translation>
    </message>
</context>
<context>
    <name>quillon::editor::CueTableModel</name>
    <message>
        <source>—</source>
        <translation>—</translation>
    </message>
    <message>
        <source>字/秒（上限：中文 %1，其他 %2）</source>
        <translation>Characters per second (limit: Chinese %1, other scripts %2)</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>End</translation>
    </message>
    <message>
        <source>文本内容</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>字/秒</source>
        <translation>CPS</translation>
    </message>
</context>
<context>
    <name>quillon::editor::EditorPanes</name>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>重做</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>另存为</source>
        <translation>Save as</translation>
    </message>
    <message>
        <source>开始时间设为播放位置</source>
        <translation>Set start to the playhead</translation>
    </message>
    <message>
        <source>结束时间设为播放位置</source>
        <translation>Set end to the playhead</translation>
    </message>
    <message>
        <source>开始时间提前 10 毫秒</source>
        <translation>Start 10 ms earlier</translation>
    </message>
    <message>
        <source>开始时间推后 10 毫秒</source>
        <translation>Start 10 ms later</translation>
    </message>
    <message>
        <source>开始时间提前 100 毫秒</source>
        <translation>Start 100 ms earlier</translation>
    </message>
    <message>
        <source>开始时间推后 100 毫秒</source>
        <translation>Start 100 ms later</translation>
    </message>
    <message>
        <source>结束时间提前 10 毫秒</source>
        <translation>End 10 ms earlier</translation>
    </message>
    <message>
        <source>结束时间推后 10 毫秒</source>
        <translation>End 10 ms later</translation>
    </message>
    <message>
        <source>结束时间提前 100 毫秒</source>
        <translation>End 100 ms earlier</translation>
    </message>
    <message>
        <source>结束时间推后 100 毫秒</source>
        <translation>End 100 ms later</translation>
    </message>
    <message>
        <source>上一条字幕</source>
        <translation>Previous cue</translation>
    </message>
    <message>
        <source>下一条字幕</source>
        <translation>Next cue</translation>
    </message>
    <message>
        <source>播放当前字幕</source>
        <translation>Play the current cue</translation>
    </message>
    <message>
        <source>在光标或播放位置拆分字幕</source>
        <translation>Split the cue at the text cursor or the playhead</translation>
    </message>
    <message>
        <source>与下一条合并</source>
        <translation>Merge with the next cue</translation>
    </message>
    <message>
        <source>在后面插入字幕</source>
        <translation>Insert a cue after this one</translation>
    </message>
    <message>
        <source>删除所选字幕</source>
        <translation>Delete the selected cues</translation>
    </message>
    <message>
        <source>波形放大</source>
        <translation>Zoom the waveform in</translation>
    </message>
    <message>
        <source>波形缩小</source>
        <translation>Zoom the waveform out</translation>
    </message>
    <message>
        <source>以其他编码重新打开…</source>
        <translation>Reopen with encoding…</translation>
    </message>
    <message>
        <source>阅读速度上限…</source>
        <translation>Reading speed limits…</translation>
    </message>
    <message>
        <source>快捷键</source>
        <translation>Keyboard shortcuts</translation>
    </message>
    <message>
        <source>无法保存设置：</source>
        <translation>Could not save the settings: </translation>
    </message>
    <message>
        <source> — Lirandu</source>
        <translation> — Lirandu</translation>
    </message>
    <message>
        <source>无法写入恢复文件：</source>
        <translation>Could not write the recovery file: </translation>
    </message>
    <message>
        <source>上次编辑的字幕没有保存就退出了（%1，%2 条字幕）。是否恢复？</source>
        <translation>The subtitles edited last time were not saved before the program ended (%1, %2 cues). Recover them?</translation>
    </message>
    <message>
        <source>已恢复上次未保存的字幕</source>
        <translation>Recovered the unsaved subtitles of last time</translation>
    </message>
    <message>
        <source>正在打开：</source>
        <translation>Opening: </translation>
    </message>
    <message>
        <source>打开字幕文件失败？</source>
        <translation>Could not open the subtitle file.</translation>
    </message>
    <message>
        <source>编码：%1%2</source>
        <translation>Encoding: %1%2</translation>
    </message>
    <message>
        <source>（带 BOM）</source>
        <translation> (with BOM)</translation>
    </message>
    <message>
        <source>；部分字节不是有效的 %1，已替换</source>
        <translation>; some bytes were not valid %1 and were replaced</translation>
    </message>
    <message>
        <source>；部分字符无法以 %1 表示</source>
        <translation>; some characters cannot be written in %1</translation>
    </message>
    <message>
        <source>当前字幕不是从文件打开的。</source>
        <translation>The current subtitles were not opened from a file.</translation>
    </message>
    <message>
        <source>以其他编码重新打开会放弃当前的修改，是否继续？</source>
        <translation>Reopening with another encoding discards the current changes. Go on?</translation>
    </message>
    <message>
        <source>保存字幕失败：</source>
        <translation>Saving the subtitles failed: </translation>
    </message>
    <message>
        <source>已保存：</source>
        <translation>Saved: </translation>
    </message>
    <message>
        <source>没有找到</source>
        <translation>Not found: </translation>
    </message>
    <message>
        <source>这不是文本文件，可能是音视频或其他文件</source>
        <translation>it is not a text file (a video, a sound file or some other file?)</translation>
    </message>
    <message>
        <source>字幕格式有误（%1）</source>
        <translation>its subtitles are malformed (%1)</translation>
    </message>
    <message>
        <source>无法读取该文件</source>
        <translation>the file cannot be read</translation>
    </message>
    <message>
        <source>无法读取该文件（%1）</source>
        <translation>the file cannot be read (%1)</translation>
    </message>
    <message>
        <source>%1：%2</source>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>“%1”是一个文件夹，不能保存到这里。</source>
        <translation>“%1” is a folder; the subtitles cannot be saved there.</translation>
    </message>
    <message>
        <source>“%1”是音视频文件，字幕不会写到它上面。请换一个文件名。</source>
        <translation>“%1” is a media file; subtitles are never written over it. Please choose another name.</translation>
    </message>
    <message>
        <source>“%1”不是字幕文件，字幕不会写到它上面。请换一个文件名。</source>
        <translation>“%1” is not a subtitle file; subtitles are never written over it. Please choose another name.</translation>
    </message>
    <message>
        <source>“%1”已存在，是否替换？</source>
        <translation>“%1” already exists. Replace it?</translation>
    </message>
    <message>
        <source>此文件读入时部分字节不是有效的 %1，已被替换</source>
        <translation>Some bytes of this file were not valid %1 and were replaced when it was read</translation>
    </message>
    <message>
        <source>此文件中部分字符无法以 %1 表示，已被替换</source>
        <translation>Some characters of this file have no form in %1 and were replaced</translation>
    </message>
    <message>
        <source>，保存后将无法还原。是否继续保存？</source>
        <translation>; saving makes that permanent. Save anyway?</translation>
    </message>
    <message>
        <source>第 %1 条字幕第 %2 行的字符“%3”无法以 %4 编码保存。是否改用 UTF-8 保存？</source>
        <translation>The character “%3” in line %2 of cue %1 cannot be saved in %4. Save the file as UTF-8 instead?</translation>
    </message>
    <message>
        <source>其中没有可识别的字幕（可打开 SRT、ASS/SSA、WebVTT、MicroDVD、SubViewer、SAMI、TTML 等格式）</source>
        <translation>it holds no subtitles in a format this program reads (SRT, ASS/SSA, WebVTT, MicroDVD, SubViewer, SAMI, TTML and others)</translation>
    </message>
</context>
<context>
    <name>quillon::editor::EditorPrompts</name>
    <message>
        <source>还没有保存字幕文件，是否保存字幕？</source>
        <translation>The subtitles are not saved yet. Save them?</translation>
    </message>
    <message>
        <source>所有文件 (*.*)</source>
        <translation>All files (*.*)</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>以其他编码重新打开</source>
        <translation>Reopen with encoding</translation>
    </message>
    <message>
        <source>编码：</source>
        <translation>Encoding:</translation>
    </message>
</context>
<context>
    <name>quillon::editor::OpenSubtitleDialog</name>
    <message>
        <source>打开本地字幕</source>
        <translation>Open local subtitles</translation>
    </message>
    <message>
        <source>打开字幕</source>
        <translation>Open subtitles</translation>
    </message>
    <message>
        <source>打开音视频</source>
        <translation>Open media</translation>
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
        <source>srt文件 (*.srt)</source>
        <translation>SubRip files (*.srt)</translation>
    </message>
    <message>
        <source>音视频文件 (*.avi *.mp4 *.mkv *.mpg *.mpeg *.wmv *.mp3 *.wav);;所有文件 (*)</source>
        <translation>Media files (*.avi *.mp4 *.mkv *.mpg *.mpeg *.wmv *.mp3 *.wav);;All files (*)</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
    <message>
        <source>字幕文件 (*.srt *.ass *.ssa *.vtt *.sub *.smi *.sami *.ttml *.dfxp *.xml)</source>
        <translation>Subtitle files (*.srt *.ass *.ssa *.vtt *.sub *.smi *.sami *.ttml *.dfxp *.xml)</translation>
    </message>
</context>
<context>
    <name>quillon::editor::ReadingSpeedDialog</name>
    <message>
        <source>阅读速度上限</source>
        <translation>Reading speed limits</translation>
    </message>
    <message>
        <source> 字/秒</source>
        <translation> chars/s</translation>
    </message>
    <message>
        <source>读速超过上限的字幕在表格中标出（不计空格）。</source>
        <translation>Cues read faster than the limit are marked in the grid (blanks not counted).</translation>
    </message>
    <message>
        <source>中文字幕</source>
        <translation>Chinese text</translation>
    </message>
    <message>
        <source>其他文字</source>
        <translation>Other scripts</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>quillon::editor::SearchResultsDialog</name>
    <message>
        <source>查询结果</source>
        <translation>Search results</translation>
    </message>
    <message>
        <source>双击条目直接跳到所选字幕</source>
        <translation>Double-click an entry to go to its cue</translation>
    </message>
    <message>
        <source>序号</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>结束时间</source>
        <translation>End</translation>
    </message>
    <message>
        <source>文本内容</source>
        <translation>Text</translation>
    </message>
</context>
<context>
    <name>quillon::editor::ShortcutsDialog</name>
    <message>
        <source>快捷键</source>
        <translation>Keyboard shortcuts</translation>
    </message>
    <message>
        <source>命令</source>
        <translation>Command</translation>
    </message>
</context>
</TS>
