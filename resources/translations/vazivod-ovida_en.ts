<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
  <context>
    <name>vazivod</name>
    <message>
      <source>找不到帮助页面. 帮助页面应该在这里:</source>
      <translation>The help pages cannot be found. They should be here:</translation>
    </message>
    <message>
      <source>目录(&amp;I)</source>
      <translation>&amp;Index</translation>
    </message>
    <message>
      <source>后退(&amp;B)</source>
      <translation>&amp;Back</translation>
    </message>
    <message>
      <source>在浏览器中打开(&amp;W)</source>
      <translation>Open in &amp;web browser</translation>
    </message>
    <message>
      <source>关闭</source>
      <translation>Close</translation>
    </message>
    <message>
      <source>Larkpen-Vazivod Ovida 帮助</source>
      <translation>Larkpen-Vazivod Ovida Help</translation>
    </message>
    <message>
      <source>&lt;h1&gt;找不到帮助页面&lt;/h1&gt;&lt;p&gt;帮助页面应该在这里:&lt;/p&gt;&lt;pre&gt;%1&lt;/pre&gt;&lt;p&gt;请检查程序是否完整安装 (帮助页面安装在 share/vazivod-ovida/help 中).&lt;/p&gt;</source>
      <translation>&lt;h1&gt;Help page not found&lt;/h1&gt;&lt;p&gt;The help pages should be here:&lt;/p&gt;&lt;pre&gt;%1&lt;/pre&gt;&lt;p&gt;Please check that the program is installed completely (the help pages are installed in share/vazivod-ovida/help).&lt;/p&gt;</translation>
    </message>
    <message>
      <source>无法启动浏览器 (xdg-open).</source>
      <translation>The web browser could not be started (xdg-open).</translation>
    </message>
    <message>
      <source>版本 </source>
      <translation>Version </translation>
    </message>
    <message>
      <source>Larkpen-Vazivod Ovida: 选项</source>
      <translation>Larkpen-Vazivod Ovida: Options</translation>
    </message>
    <message>
      <source>端口请选择一个1到65535之间的数字！</source>
      <translation>Please choose a port number between 1 and 65535!</translation>
    </message>
    <message>
      <source>警告</source>
      <translation>Warning</translation>
    </message>
    <message>
      <source>端口</source>
      <translation>Port</translation>
    </message>
    <message>
      <source>服务器</source>
      <translation>Server</translation>
    </message>
    <message>
      <source>其它</source>
      <translation>Other</translation>
    </message>
    <message>
      <source>注意: 如果本程序与其它程序发生端口冲突,请更改此处POP3端口设置. 同时,需要在 Larkpen 相应的帐号设置中将POP3端口更改为与此处相同的端口,才能正确收取信件.</source>
      <translation>Note: if this program's port clashes with another program's, change the POP3 port here. Then set the same POP3 port in the account settings of your mail client, so that it can collect the mail.</translation>
    </message>
    <message>
      <source>&amp;POP3 端口</source>
      <translation>&amp;POP3 port</translation>
    </message>
    <message>
      <source>( 默认设置: 110 )  如果需要更改,请选择 1 到 65535 之间的一个数字. 1024以下的端口需要管理员权限, 普通用户可以使用例如 1110.</source>
      <translation>(Default: 110)  To change it, choose a number between 1 and 65535. Ports below 1024 need administrator rights; an ordinary user can use 1110, for example.</translation>
    </message>
    <message>
      <source>允许其他计算机连接</source>
      <translation>Allow other computers to connect</translation>
    </message>
    <message>
      <source>不选时只接受本机的连接. 选中后局域网中的其他计算机也可以使用本程序, 密码将以明文在网络上传送.</source>
      <translation>Unchecked, only connections from this computer are accepted. Checked, other computers on the network may use this program too, and passwords cross the network in clear text.</translation>
    </message>
    <message>
      <source>&amp;HTTP邮件服务器</source>
      <translation>&amp;HTTP mail server</translation>
    </message>
    <message>
      <source>默认(&amp;D)</source>
      <translation>&amp;Default</translation>
    </message>
    <message>
      <source>受信任的CA证书文件(&amp;C):</source>
      <translation>Trusted &amp;CA certificate file:</translation>
    </message>
    <message>
      <source>使用代理服务器(&amp;X)</source>
      <translation>Use a pro&amp;xy server</translation>
    </message>
    <message>
      <source>代理服务器设置</source>
      <translation>Proxy server settings</translation>
    </message>
    <message>
      <source>服务器(&amp;S):</source>
      <translation>&amp;Server:</translation>
    </message>
    <message>
      <source>端口(&amp;P):</source>
      <translation>&amp;Port:</translation>
    </message>
    <message>
      <source>用户名(&amp;U):</source>
      <translation>&amp;User name:</translation>
    </message>
    <message>
      <source>密码(&amp;W):</source>
      <translation>Pass&amp;word:</translation>
    </message>
    <message>
      <source>不收取已读邮件(&amp;N)</source>
      <translation>Do &amp;not collect mail already read</translation>
    </message>
    <message>
      <source>系统启动时自动运行(&amp;A)</source>
      <translation>Start &amp;automatically with the desktop</translation>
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
      <source>帮助</source>
      <translation>Help</translation>
    </message>
    <message>
      <source>关于</source>
      <translation>About</translation>
    </message>
    <message>
      <source>在本机以 POP3 方式收取 Hotmail 网页邮件 (HTTPMail).</source>
      <translation>Collects Hotmail web mail (HTTPMail) over POP3 on this computer.</translation>
    </message>
    <message>
      <source>跟随系统</source>
      <translation>Follow the desktop</translation>
    </message>
    <message>
      <source>中文</source>
      <translation>Chinese</translation>
    </message>
    <message>
      <source>界面语言(&amp;L):</source>
      <translation>&amp;Language:</translation>
    </message>
    <message>
      <source>正在登录服务器...</source>
      <translation>Logging in to the server...</translation>
    </message>
    <message>
      <source>登录成功. 正在检查服务器信息...</source>
      <translation>Logged in. Checking the server's information...</translation>
    </message>
    <message>
      <source>正在检查服务器上的邮件...</source>
      <translation>Checking the mail on the server...</translation>
    </message>
    <message>
      <source>完成邮件检查</source>
      <translation>Mail check done</translation>
    </message>
    <message>
      <source>正在收取邮件...</source>
      <translation>Receiving mail...</translation>
    </message>
    <message>
      <source>正在删除邮件...</source>
      <translation>Deleting mail...</translation>
    </message>
    <message>
      <source>用户名或密码错误</source>
      <translation>Wrong user name or password</translation>
    </message>
    <message>
      <source>代理服务器不接受代理用户名或密码 (HTTP 407): 检查代理服务器设置中的用户名和密码</source>
      <translation>The proxy server does not accept the proxy user name or password (HTTP 407): check the user name and password in the proxy server settings</translation>
    </message>
    <message>
      <source>邮件服务器的回答中没有收件箱: 检查 HTTPMail 服务器地址是否指向 HTTPMail 网关</source>
      <translation>The mail server's answer has no inbox: check that the HTTPMail server address points to an HTTPMail gateway</translation>
    </message>
    <message>
      <source>邮件服务器拒绝了请求 (HTTP %n): 检查 HTTPMail 服务器地址</source>
      <translation>The mail server refused the request (HTTP %n): check the HTTPMail server address</translation>
    </message>
    <message>
      <source>邮件服务器出错 (HTTP %n): 稍后再试; 一直如此时检查 HTTPMail 服务器地址</source>
      <translation>Mail server error (HTTP %n): try again later; if it persists, check the HTTPMail server address</translation>
    </message>
    <message>
      <source>无法连接到邮件服务器 (连接被拒绝): 检查 HTTPMail 服务器地址</source>
      <translation>Cannot connect to the mail server (connection refused): check the HTTPMail server address</translation>
    </message>
    <message>
      <source>找不到主机 %h: 检查服务器地址的拼写和网络</source>
      <translation>Host %h not found: check the spelling of the server address and the network</translation>
    </message>
    <message>
      <source>邮件服务器没有应答 (超时): 检查网络和 HTTPMail 服务器地址</source>
      <translation>The mail server does not answer (timed out): check the network and the HTTPMail server address</translation>
    </message>
    <message>
      <source>与邮件服务器的连接中断: 稍后再试, 并检查网络</source>
      <translation>The connection to the mail server was lost: try again later, and check the network</translation>
    </message>
    <message>
      <source>服务器证书不受信任 (签发机构未知): 在"服务器"页设置受信任的 CA 证书文件</source>
      <translation>The server certificate is not trusted (unknown issuer): set a trusted CA certificate file on the "Server" page</translation>
    </message>
    <message>
      <source>服务器证书不受信任 (证书不是主机 %h 的): 检查 HTTPMail 服务器地址中的主机名</source>
      <translation>The server certificate is not trusted (it is not for host %h): check the host name in the HTTPMail server address</translation>
    </message>
    <message>
      <source>服务器证书不受信任 (已过期或尚未生效): 检查本机的日期和时间, 或请服务商更新证书</source>
      <translation>The server certificate is not trusted (expired or not yet valid): check this computer's date and time, or ask the provider to renew the certificate</translation>
    </message>
    <message>
      <source>服务器证书不受信任: 日志中写有原因</source>
      <translation>The server certificate is not trusted: the log gives the reason</translation>
    </message>
    <message>
      <source>与邮件服务器的 TLS 握手失败: 检查该地址是否提供 https</source>
      <translation>The TLS handshake with the mail server failed: check that the address offers https</translation>
    </message>
    <message>
      <source>邮件服务器要求从 https 改用不加密的 http, 已拒绝: 检查 HTTPMail 服务器地址</source>
      <translation>The mail server asked to switch from https to unencrypted http; refused: check the HTTPMail server address</translation>
    </message>
    <message>
      <source>无法连接到代理服务器 %h: 检查代理服务器设置</source>
      <translation>Cannot connect to the proxy server %h: check the proxy server settings</translation>
    </message>
    <message>
      <source>代理服务器拒绝连接 (HTTP %n): 检查代理服务器设置</source>
      <translation>The proxy server refused the connection (HTTP %n): check the proxy server settings</translation>
    </message>
    <message>
      <source>无法连接到邮件服务器</source>
      <translation>Cannot connect to the mail server</translation>
    </message>
    <message>
      <source>正在发送邮件...</source>
      <translation>Sending mail...</translation>
    </message>
    <message>
      <source>邮件已发送</source>
      <translation>Mail sent</translation>
    </message>
    <message>
      <source>没有系统托盘: 本程序将以普通窗口继续运行. 不需要窗口时, 可以改用无窗口的 vazivod-ovidad.</source>
      <translation>No system tray: the program goes on as an ordinary window. Where no window is wanted, use vazivod-ovidad, which runs without one.</translation>
    </message>
    <message>
      <source>无法打开图形显示 (没有设置 DISPLAY 或 WAYLAND_DISPLAY, 或者无法连接): 托盘程序需要桌面. 没有桌面时请使用无窗口的 vazivod-ovidad, 它使用同样的设置文件.</source>
      <translation>Cannot open a display (neither DISPLAY nor WAYLAND_DISPLAY is set, or it cannot be reached): the tray program needs a desktop. Without one, use vazivod-ovidad, which runs without a window and reads the same settings file.</translation>
    </message>
    <message>
      <source>%1端口已被占用. 请用 --port 参数选择一个空闲的端口, 例如 --port %2.
</source>
      <translation>Port %1 is already in use. Choose a free port with --port, for example --port %2.
</translation>
    </message>
    <message>
      <source>%1端口需要管理员权限才能使用 (1024以下的端口都是如此).
请用 --port %2 改用其它端口 (邮件程序的帐号设置也要改为同一端口),
或者允许本程序使用低端口:
    sudo setcap cap_net_bind_service=+ep %4
</source>
      <translation>Port %1 needs administrator rights (as every port below 1024 does).
Use another port with --port %2 (and the same port in the mail client's account settings),
or allow this program to use low ports:
    sudo setcap cap_net_bind_service=+ep %4
</translation>
    </message>
    <message>
      <source>%1端口无法监听: %3
请用 --port 参数选择其它端口.
</source>
      <translation>Cannot listen on port %1: %3
Choose another port with --port.
</translation>
    </message>
    <message>
      <source>改用%2端口(&amp;C)</source>
      <translation>&amp;Change to port %2</translation>
    </message>
    <message>
      <source>Larkpen-Vazivod Ovida: 日志</source>
      <translation>Larkpen-Vazivod Ovida: Log</translation>
    </message>
    <message>
      <source>日志没有写入文件.</source>
      <translation>The log is not written to a file.</translation>
    </message>
    <message>
      <source>启动服务(&amp;S)</source>
      <translation>&amp;Start service</translation>
    </message>
    <message>
      <source>停止服务(&amp;T)</source>
      <translation>S&amp;top service</translation>
    </message>
    <message>
      <source>设置(&amp;O)...</source>
      <translation>&amp;Options...</translation>
    </message>
    <message>
      <source>查看日志(&amp;L)...</source>
      <translation>View &amp;log...</translation>
    </message>
    <message>
      <source>退出(&amp;X)</source>
      <translation>E&amp;xit</translation>
    </message>
    <message>
      <source>帮助主题(&amp;H)</source>
      <translation>&amp;Help topics</translation>
    </message>
    <message>
      <source>关于(&amp;A)...</source>
      <translation>&amp;About...</translation>
    </message>
    <message>
      <source>启动</source>
      <translation>Start</translation>
    </message>
    <message>
      <source>停止</source>
      <translation>Stop</translation>
    </message>
    <message>
      <source>选项</source>
      <translation>Options</translation>
    </message>
    <message>
      <source>客户IP</source>
      <translation>Client IP</translation>
    </message>
    <message>
      <source>用户名</source>
      <translation>User name</translation>
    </message>
    <message>
      <source>状态</source>
      <translation>Status</translation>
    </message>
    <message>
      <source>服务(&amp;S)</source>
      <translation>&amp;Service</translation>
    </message>
    <message>
      <source>帮助(&amp;H)</source>
      <translation>&amp;Help</translation>
    </message>
    <message>
      <source>代理服务器 %1:%2 要求登录。
用户 %3 的密码 (不写入设置文件):</source>
      <translation>The proxy server %1:%2 asks for a log-in.
Password of user %3 (not written to the settings file):</translation>
    </message>
    <message>
      <source>服务已停止</source>
      <translation>Service stopped</translation>
    </message>
    <message>
      <source>服务已启动</source>
      <translation>Service started</translation>
    </message>
    <message>
      <source>还有%1个联接,真的退出吗?</source>
      <translation>%1 connection(s) still open. Really exit?</translation>
    </message>
    <message>
      <source>确认</source>
      <translation>Confirm</translation>
    </message>
    <message>
      <source>没有系统托盘: 关闭本窗口将退出程序</source>
      <translation>No tray: closing quits</translation>
    </message>
    <message>
      <source>没有系统托盘, 关闭窗口将退出程序. 真的退出吗?</source>
      <translation>There is no system tray, so closing the window exits the program. Really exit?</translation>
    </message>
    <message>
      <source>显示主窗口(&amp;W)</source>
      <translation>Show main &amp;window</translation>
    </message>
    <message>
      <source>错误</source>
      <translation>Error</translation>
    </message>
    <message>
      <source>端口: %1    联接: %2</source>
      <translation>Port: %1    Connections: %2</translation>
    </message>
    <message>
      <source>%1
%2, 端口 %3, %4个联接</source>
      <translation>%1
%2, port %3, %4 connection(s)</translation>
    </message>
    <message>
      <source>失败: %1</source>
      <translation>Failed: %1</translation>
    </message>
    <message>
      <source>%1端口已被占用. 请参照帮助&#13;
并在选项对话框中设置新的端口.</source>
      <translation>Port %1 is already in use. Please see the help&#13;
and set a new port in the Options dialog.</translation>
    </message>
    <message>
      <source>%1端口需要管理员权限才能使用 (1024以下的端口都是如此).&#13;
是否改用%2端口? 改用后, 请在邮件程序的帐号设置中将POP3端口也改为%2.</source>
      <translation>Port %1 needs administrator rights (as every port below 1024 does).&#13;
Use port %2 instead? Then set the POP3 port in your mail client's account settings to %2 as well.</translation>
    </message>
    <message>
      <source>%1端口无法监听: %3&#13;
请参照帮助并在选项对话框中设置新的端口.</source>
      <translation>Cannot listen on port %1: %3&#13;
Please see the help and set a new port in the Options dialog.</translation>
    </message>
    <message>
      <source>SMTP端口请选择一个0到65535之间的数字！(0 表示不提供发送)</source>
      <translation>Please choose an SMTP port number between 0 and 65535! (0: no sending)</translation>
    </message>
    <message>
      <source>找不到受信任的 CA 证书文件: %s</source>
      <translation>The trusted CA certificate file cannot be found: %s</translation>
    </message>
    <message>
      <source>受信任的 CA 证书文件是一个文件夹, 不是文件: %s</source>
      <translation>The trusted CA certificate file is a folder, not a file: %s</translation>
    </message>
    <message>
      <source>无法读取受信任的 CA 证书文件: %s</source>
      <translation>The trusted CA certificate file cannot be read: %s</translation>
    </message>
    <message>
      <source>受信任的 CA 证书文件中没有 PEM 格式的证书 (-----BEGIN CERTIFICATE-----): %s</source>
      <translation>The trusted CA certificate file holds no certificate in PEM form (-----BEGIN CERTIFICATE-----): %s</translation>
    </message>
    <message>
      <source>&amp;SMTP 端口 (发送邮件)</source>
      <translation>&amp;SMTP port (sending mail)</translation>
    </message>
    <message>
      <source>( 默认设置: 25, 0 表示不提供发送 )  25端口需要管理员权限时自动改用 1025.</source>
      <translation>(Default: 25; 0: no sending)  Where port 25 needs administrator rights, 1025 is used instead.</translation>
    </message>
    <message>
      <source>浏览...</source>
      <translation>Browse...</translation>
    </message>
    <message>
      <source>选择受信任的 CA 证书文件</source>
      <translation>Choose the trusted CA certificate file</translation>
    </message>
    <message>
      <source>PEM 证书 (*.pem *.crt *.cer);;所有文件 (*)</source>
      <translation>PEM certificates (*.pem *.crt *.cer);;All files (*)</translation>
    </message>
    <message>
      <source>请先设置 HTTPMail 服务器地址: 本程序默认的服务地址已不再应答. 填好后按"测试连接"检查它, 再按"确定".</source>
      <translation>Please set the HTTPMail server address first: the program's default address no longer answers. Then press "Test connection" to check it, and "OK".</translation>
    </message>
    <message>
      <source>测试连接</source>
      <translation>Test connection</translation>
    </message>
    <message>
      <source>用页上填写的服务器地址、代理服务器和 CA 证书文件 (尚未保存) 登录一次, 并读取收件箱. 用户名和密码只用于这次测试, 不会保存.</source>
      <translation>Logs in once with the server address, proxy server and CA certificate file on the page (not yet saved), and reads the inbox. The user name and password are used for this test only and are not saved.</translation>
    </message>
    <message>
      <source>开始测试(&amp;T)</source>
      <translation>Star&amp;t test</translation>
    </message>
    <message>
      <source>登录</source>
      <translation>log-in</translation>
    </message>
    <message>
      <source>读取文件夹列表</source>
      <translation>reading the folder list</translation>
    </message>
    <message>
      <source>读取收件箱</source>
      <translation>reading the inbox</translation>
    </message>
    <message>
      <source> (收件箱中有 </source>
      <translation> (</translation>
    </message>
    <message>
      <source> 封邮件)</source>
      <translation> message(s) in the inbox)</translation>
    </message>
    <message>
      <source>连接测试失败 (</source>
      <translation>Connection test failed (</translation>
    </message>
    <message>
      <source>连接成功: 登录和收件箱都正常</source>
      <translation>Connected: the log-in and the inbox are fine</translation>
    </message>
    <message>
      <source>登录成功. 等待邮件...</source>
      <translation>Logged in. Waiting for mail...</translation>
    </message>
    <message>
      <source>端口: %1  SMTP: %2    联接: %3</source>
      <translation>Port: %1  SMTP: %2    Connections: %3</translation>
    </message>
    <message>
      <source>%1
%2, 端口 %3, SMTP %4, %5个联接</source>
      <translation>%1
%2, port %3, SMTP %4, %5 connection(s)</translation>
    </message>
    <message>
      <source>
最近失败 %1: %2</source>
      <translation>
Last failure %1: %2</translation>
    </message>
    <message>
      <source>连接失败</source>
      <translation>Connection failed</translation>
    </message>
    <message>
      <source>还有%1个联接, 停止服务会断开它们. 真的停止吗?</source>
      <translation>%1 connection(s) still open; stopping the service closes them. Really stop?</translation>
    </message>
    <message>
      <source>端口设置已更改. 还有%1个联接, 重新启动服务会断开它们.&#13;
现在重新启动服务吗?</source>
      <translation>The port settings have changed. %1 connection(s) are open; restarting the service closes them.&#13;
Restart the service now?</translation>
    </message>
    <message>
      <source>端口不可用</source>
      <translation>port unavailable</translation>
    </message>
  </context>
</TS>
