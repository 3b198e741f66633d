<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CDataExchange</name>
    <message>
        <source>“请填入一个正整数。”</source>
        <translation>Please enter a positive integer.</translation>
    </message>
    <message>
        <source>“请填入一个在%1和%2之间的整数。”</source>
        <translation>Please enter an integer between %1 and %2.</translation>
    </message>
</context>
<context>
    <name>CDocTemplate</name>
    <message>
        <source>无标题</source>
        <translation>Untitled</translation>
    </message>
    <message>
        <source>创建空文档失败。</source>
        <translation>Failed to create an empty document.</translation>
    </message>
</context>
<context>
    <name>CDocument</name>
    <message>
        <source>无法打开文档“%1”。</source>
        <translation>Cannot open the document “%1”.</translation>
    </message>
    <message>
        <source>无法保存文档“%1”。</source>
        <translation>Cannot save the document “%1”.</translation>
    </message>
</context>
<context>
    <name>CWinApp</name>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>另存为</source>
        <translation>Save As</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All Files (*)</translation>
    </message>
</context>
<context>
    <name>Ombrel</name>
    <message>
        <source>以太网络终端地址修改系统</source>
        <translation>Ethernet Terminal Address Configuration</translation>
    </message>
    <message>
        <source>Ombrel 1.1 版</source>
        <translation>Ombrel Version 1.1</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>关于 Ombrel</source>
        <translation>About Ombrel</translation>
    </message>
    <message>
        <source>修改</source>
        <translation>Modify</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>该机IP值：</source>
        <translation>New IP address:</translation>
    </message>
    <message>
        <source>请输入待修改机器的IP:</source>
        <translation>IP address of the terminal to change:</translation>
    </message>
    <message>
        <source>输入修改参数 （不能为空）：</source>
        <translation>New parameters (none may be empty):</translation>
    </message>
    <message>
        <source>该机网关值：</source>
        <translation>Gateway:</translation>
    </message>
    <message>
        <source>子网掩码：</source>
        <translation>Subnet mask:</translation>
    </message>
    <message>
        <source>TCP端口:</source>
        <translation>TCP port:</translation>
    </message>
    <message>
        <source>UDP端口:</source>
        <translation>UDP port:</translation>
    </message>
    <message>
        <source>校验位：</source>
        <translation>Parity:</translation>
    </message>
    <message>
        <source>工作模式：</source>
        <translation>Work mode:</translation>
    </message>
    <message>
        <source>主机为服务器时主机的UDP和TCP端口：</source>
        <translation>Server port:</translation>
    </message>
    <message>
        <source>主机为服务器时的主机IP值：</source>
        <translation>Server IP address:</translation>
    </message>
    <message>
        <source>串口参数：</source>
        <translation>Serial port:</translation>
    </message>
    <message>
        <source> 波特率:</source>
        <translation> Baud rate:</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>输入待修改的MAC:</source>
        <translation>Current MAC address:</translation>
    </message>
    <message>
        <source>输入应改为的MAC:</source>
        <translation>New MAC address:</translation>
    </message>
    <message>
        <source>退出(&amp;T)	Ctrl+X</source>
        <translation>E&amp;xit	Ctrl+X</translation>
    </message>
    <message>
        <source>广播查询(&amp;B)	Ctrl+B</source>
        <translation>&amp;Broadcast Query	Ctrl+B</translation>
    </message>
    <message>
        <source>修改IP地址(&amp;U)	Ctrl+Z</source>
        <translation>Modify &amp;IP Address	Ctrl+Z</translation>
    </message>
    <message>
        <source>修改MAC地址(&amp;M)	Ctrl+M</source>
        <translation>Modify &amp;MAC Address	Ctrl+M</translation>
    </message>
    <message>
        <source>工具栏(&amp;T)</source>
        <translation>&amp;Toolbar</translation>
    </message>
    <message>
        <source>状态栏(&amp;S)</source>
        <translation>&amp;Status Bar</translation>
    </message>
    <message>
        <source>关于 Ombrel(&amp;A)...</source>
        <translation>&amp;About Ombrel...</translation>
    </message>
    <message>
        <source>文件(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>管理操作(&amp;E)</source>
        <translation>&amp;Manage</translation>
    </message>
    <message>
        <source>查看(&amp;V)</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>发送广播消息</source>
        <translation>Broadcast the query to every terminal</translation>
    </message>
    <message>
        <source>退出程序</source>
        <translation>Exit the program</translation>
    </message>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>显示程序信息，版本号和版权
关于</source>
        <translation>Display program information, version number and copyright
About</translation>
    </message>
    <message>
        <source>大写</source>
        <translation>CAP</translation>
    </message>
    <message>
        <source>数字</source>
        <translation>NUM</translation>
    </message>
    <message>
        <source>滚动</source>
        <translation>SCRL</translation>
    </message>
    <message>
        <source>显示或隐藏工具栏
显隐工具栏</source>
        <translation>Show or hide the toolbar
Toggle Toolbar</translation>
    </message>
    <message>
        <source>显示或隐藏状态栏
显隐状态栏</source>
        <translation>Show or hide the status bar
Toggle Status Bar</translation>
    </message>
    <message>
        <source>端口绑定错误，程序将退出!</source>
        <translation>Cannot bind UDP port 5044; the program will exit.</translation>
    </message>
    <message>
        <source>返回数据校验错误</source>
        <translation>Checksum error in the terminal&apos;s reply</translation>
    </message>
    <message>
        <source>修改IP地址成功!</source>
        <translation>IP address modified.</translation>
    </message>
    <message>
        <source>修改IP地址失败!</source>
        <translation>Failed to modify the IP address.</translation>
    </message>
    <message>
        <source>修改MAC地址成功!</source>
        <translation>MAC address modified.</translation>
    </message>
    <message>
        <source>修改MAC地址失败!</source>
        <translation>Failed to modify the MAC address.</translation>
    </message>
    <message>
        <source>帧类型</source>
        <translation>Frame type</translation>
    </message>
    <message>
        <source>帧长度</source>
        <translation>Frame length</translation>
    </message>
    <message>
        <source>本机IP值</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>网关IP值</source>
        <translation>Gateway</translation>
    </message>
    <message>
        <source>子网掩码</source>
        <translation>Subnet mask</translation>
    </message>
    <message>
        <source>本机TCP端口</source>
        <translation>TCP port</translation>
    </message>
    <message>
        <source>本机UDP端口</source>
        <translation>UDP port</translation>
    </message>
    <message>
        <source>串口参数</source>
        <translation>Serial parameters</translation>
    </message>
    <message>
        <source>工作模式</source>
        <translation>Work mode</translation>
    </message>
    <message>
        <source>主机端口</source>
        <translation>Server port</translation>
    </message>
    <message>
        <source>主机IP</source>
        <translation>Server IP address</translation>
    </message>
    <message>
        <source>版本号</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>MAC地址</source>
        <translation>MAC address</translation>
    </message>
    <message>
        <source>异或校验位</source>
        <translation>XOR checksum</translation>
    </message>
    <message>
        <source>偶</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>奇</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>客户机UDP</source>
        <translation>UDP client</translation>
    </message>
    <message>
        <source>客户机TCP</source>
        <translation>TCP client</translation>
    </message>
    <message>
        <source>服务器UDP</source>
        <translation>UDP server</translation>
    </message>
    <message>
        <source>服务器TCP</source>
        <translation>TCP server</translation>
    </message>
    <message>
        <source>网络不可达</source>
        <translation>network unreachable</translation>
    </message>
    <message>
        <source>主机不可达</source>
        <translation>host unreachable</translation>
    </message>
    <message>
        <source>网络已断开</source>
        <translation>network down</translation>
    </message>
    <message>
        <source>没有发送权限</source>
        <translation>not permitted to send</translation>
    </message>
    <message>
        <source>系统缓冲区不足</source>
        <translation>out of system buffers</translation>
    </message>
    <message>
        <source>本机地址不可用</source>
        <translation>local address unavailable</translation>
    </message>
    <message>
        <source>数据过长</source>
        <translation>data too long</translation>
    </message>
    <message>
        <source>通信端口没有打开</source>
        <translation>the network socket is not open</translation>
    </message>
    <message>
        <source>系统拒绝发送</source>
        <translation>the system refused to send</translation>
    </message>
    <message>
        <source>目标地址不是单个终端的地址，不能发送!</source>
        <translation>The target is not one terminal&apos;s address; nothing was sent.</translation>
    </message>
    <message>
        <source>目标地址是子网的广播地址，不能发送!</source>
        <translation>The target is a subnet&apos;s broadcast address; nothing was sent.</translation>
    </message>
    <message>
        <source>没有待修改机器的IP地址，不能发送!</source>
        <translation>No IP address of the terminal to change; nothing was sent.</translation>
    </message>
    <message>
        <source>发送失败：%1!</source>
        <translation>Sending failed: %1.</translation>
    </message>
    <message>
        <source>“请填入一个单个主机的IP地址。”</source>
        <translation>Please enter the IP address of a single host.</translation>
    </message>
    <message>
        <source>“IP地址不能是子网的网络地址或广播地址。”</source>
        <translation>The IP address cannot be the subnet&apos;s network or broadcast address.</translation>
    </message>
    <message>
        <source>“请填入一个连续的子网掩码。”</source>
        <translation>Please enter a contiguous subnet mask.</translation>
    </message>
    <message>
        <source>无法创建工作线程，程序将退出!</source>
        <translation>Cannot create a worker thread; the program will exit.</translation>
    </message>
    <message>
        <source>无法打开网络套接字，程序将退出!</source>
        <translation>Cannot open the network socket; the program will exit.</translation>
    </message>
    <message>
        <source>有几台终端使用这个IP地址，修改会被其中不确定的一台收到，没有发送!
要按MAC地址只发给选中的那一台，请给本程序发送原始数据包的权限：sudo setcap cap_net_raw+ep $(command -v ombrel)，或者用 sudo 运行本程序。</source>
        <translation>Several terminals answer at this IP address; a change would reach an unknown one of them. Nothing was sent.
To send to the chosen one alone by its MAC address, grant the program the right to send raw packets: sudo setcap cap_net_raw+ep $(command -v ombrel), or run the program with sudo.</translation>
    </message>
    <message>
        <source>有几台终端使用这个IP地址，修改会被其中不确定的一台收到，没有发送!
请在列表中双击那台终端所在的行（修改MAC地址请右击该行）。</source>
        <translation>Several terminals answer at this IP address; a change would reach an unknown one of them. Nothing was sent.
Double-click the terminal&apos;s row in the list (right-click the row to change its MAC address).</translation>
    </message>
    <message>
        <source>有几台终端的IP地址和MAC地址都相同，无法区分，没有发送!</source>
        <translation>Several terminals share this IP address and their MAC address too; they cannot be told apart. Nothing was sent.</translation>
    </message>
    <message>
        <source>还有别的终端也使用这个IP地址，它们的MAC地址：%1</source>
        <translation>Other terminals answer at this IP address too; their MAC addresses: %1</translation>
    </message>
    <message>
        <source>查询未能发出：%1</source>
        <translation>The query could not be sent: %1</translation>
    </message>
</context>
</TS>
