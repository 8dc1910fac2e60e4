<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CAboutDlg</name>
    <message>
        <source>&lt;b&gt;Lumora&lt;/b&gt; 版本 %1&lt;br&gt;HalvetBrivo 摄像头特效&lt;br&gt;&lt;br&gt;给摄像头画面加上相框、动画和特效，&lt;br&gt;并交给 &quot;Halvet Brivo Camera&quot; 虚拟摄像头。</source>
        <translation>&lt;b&gt;Lumora&lt;/b&gt; version %1&lt;br&gt;HalvetBrivo webcam effects&lt;br&gt;&lt;br&gt;Puts frames, animations and effects on the camera picture,&lt;br&gt;and hands it to the &quot;Halvet Brivo Camera&quot; virtual camera.</translation>
    </message>
</context>
<context>
    <name>CChoseDevDlg</name>
    <message>
        <source>请选择您要加载的设备</source>
        <translation>Please choose the device to load</translation>
    </message>
</context>
<context>
    <name>CDetectSetDlg</name>
    <message>
        <source>录像失败</source>
        <translation>Recording failed</translation>
    </message>
    <message>
        <source>拍照失败：</source>
        <translation>Snapshot failed: </translation>
    </message>
    <message>
        <source>录像已停止</source>
        <translation>Recording stopped</translation>
    </message>
    <message>
        <source>拍照已停止</source>
        <translation>Snapshots stopped</translation>
    </message>
    <message>
        <source>：</source>
        <translation>: </translation>
    </message>
    <message>
        <source>摄像头已断开</source>
        <translation>the camera was disconnected</translation>
    </message>
    <message>
        <source>摄像头没有画面</source>
        <translation>the camera sends no picture</translation>
    </message>
    <message>
        <source>磁盘已满</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>没有写入权限</source>
        <translation>no permission to write</translation>
    </message>
    <message>
        <source>文件夹无法创建</source>
        <translation>the folder cannot be created</translation>
    </message>
    <message>
        <source>文件无法写入</source>
        <translation>the file cannot be written</translation>
    </message>
    <message>
        <source>动态检测</source>
        <translation>Motion</translation>
    </message>
    <message>
        <source>检测时长</source>
        <translation>Run length</translation>
    </message>
    <message>
        <source>分钟</source>
        <translation>min</translation>
    </message>
    <message>
        <source>音频设备</source>
        <translation>Audio device</translation>
    </message>
    <message>
        <source>是否录音</source>
        <translation>Sound</translation>
    </message>
    <message>
        <source>拍照路径</source>
        <translation>Photos</translation>
    </message>
    <message>
        <source>录像路径</source>
        <translation>Videos</translation>
    </message>
    <message>
        <source>录像</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>拍照</source>
        <translation>Snap</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>恢复</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>录像文件保存路径选择</source>
        <translation>Choose the folder for recordings</translation>
    </message>
    <message>
        <source>拍照文件保存路径选择</source>
        <translation>Choose the folder for snapshots</translation>
    </message>
</context>
<context>
    <name>CLumoraApp</name>
    <message>
        <source>当前选择的设备被占用了，请先关闭相关程序再尝试！</source>
        <translation>The chosen device is in use. Close the program that uses it and try again.</translation>
    </message>
    <message>
        <source>没有找到摄像头。请接上一个摄像头；或者不设置 LUMORA_NO_BUILTIN_CAMERAS，使用程序内置的测试摄像头。</source>
        <translation>No camera was found. Connect a camera, or leave LUMORA_NO_BUILTIN_CAMERAS unset to use the built-in test camera.</translation>
    </message>
</context>
<context>
    <name>CLumoraDlg</name>
    <message>
        <source>要添加的文件已经存在了！</source>
        <translation>The file to add exists already!</translation>
    </message>
    <message>
        <source>删除后以后将无法使用这个效果了，确定要删除这个特效吗？</source>
        <translation>Once deleted, this effect can no longer be used. Delete it?</translation>
    </message>
    <message>
        <source>无法写入程序文件夹，本次运行的设置和添加的边框都不会被保存。</source>
        <translation>The program folder cannot be written: the settings of this run and the frames added will not be kept.</translation>
    </message>
    <message>
        <source>无法载入边框文件“%1”。</source>
        <translation>The frame file “%1” cannot be loaded.</translation>
    </message>
    <message>
        <source>托盘菜单</source>
        <translation>Tray menu</translation>
    </message>
    <message>
        <source>显示</source>
        <translation>Show</translation>
    </message>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>帮助(F1)</source>
        <translation>Help (F1)</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>预览窗口</source>
        <translation>Preview window</translation>
    </message>
</context>
<context>
    <name>CVideoHost</name>
    <message>
        <source>摄像头已断开</source>
        <translation>Camera disconnected</translation>
    </message>
</context>
<context>
    <name>SkinGen</name>
    <message>
        <source>相框</source>
        <translation>Frames</translation>
    </message>
    <message>
        <source>动画</source>
        <translation>Anim.</translation>
    </message>
    <message>
        <source>特效</source>
        <translation>Effects</translation>
    </message>
    <message>
        <source>检测</source>
        <translation>Detect</translation>
    </message>
    <message>
        <source>浏览</source>
        <translation>Browse</translation>
    </message>
    <message>
        <source>应用</source>
        <translation>Apply</translation>
    </message>
    <message>
        <source>恢复</source>
        <translation>Restore</translation>
    </message>
    <message>
        <source>拍照</source>
        <translation>Snap</translation>
    </message>
    <message>
        <source>录像</source>
        <translation>Record</translation>
    </message>
</context>
</TS>
