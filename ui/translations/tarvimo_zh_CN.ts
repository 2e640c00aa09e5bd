<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Qt's own texts that its Chinese translation (qtbase_zh_CN) leaves in English: the kinds
     of entry the open dialog shows in its type column. Written by hand, not by lupdate: the
     strings are Qt's, and the comments are the disambiguations Qt asks for them with. Then the
     type of the only files the dialog lists, as the system's file types describe it in English:
     Debian 13 keeps their Chinese where Qt does not read it. -->
<TS version="2.1" language="zh_CN">
<context>
    <name>QAbstractFileIconProvider</name>
    <message>
        <source>Drive</source>
        <translation>驱动器</translation>
    </message>
    <message>
        <source>File</source>
        <translation>文件</translation>
    </message>
    <message>
        <source>Folder</source>
        <comment>All other platforms</comment>
        <translation>文件夹</translation>
    </message>
    <message>
        <source>Shortcut</source>
        <comment>All other platforms</comment>
        <translation>快捷方式</translation>
    </message>
    <message>
        <source>Unknown</source>
        <translation>未知</translation>
    </message>
</context>
<context>
    <name>FileTypes</name>
    <message>
        <source>Plain text document</source>
        <translation>纯文本文档</translation>
    </message>
    <message>
        <source>plain text document</source>
        <translation>纯文本文档</translation>
    </message>
</context>
</TS>
