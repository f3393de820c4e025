<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_TW">
<context>
    <name>MainWindow</name>
    <message>
        <source>Can not use empty name.</source>
        <translation>請輸入名稱</translation>
    </message>
</context>
</TS>
