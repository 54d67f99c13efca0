// Control and resource numbers of the Options pages, the About box and the
// password box (resources/win32/OptionSheet.rc). The program's other
// resources use 100-199; these use 200-399.
#pragma once

// The page templates, the About box and the password box go by name.
#define IDD_PASSWORD_BOX 210

// The port page.
#define IDC_POP3_PORT 1005
#define IDC_ALLOW_REMOTE 1009
#define IDC_PORT_NOTE 9010
#define IDC_PORT_GROUP 9011
#define IDC_PORT_RANGE 9012
#define IDC_SMTP_PORT 1020
#define IDC_SMTP_PORT_GROUP 9016
#define IDC_SMTP_PORT_RANGE 9017

// The server page.
#define IDC_HTTP_SERVER 1001
#define IDC_USE_PROXY 1002
#define IDC_PROXY_HOST 1003
#define IDC_PROXY_PORT 1004
#define IDC_DEFAULT_SERVER 1008
#define IDC_TRUSTED_CA 1010
#define IDC_PROXY_USER 1011
#define IDC_PROXY_PASSWORD 1012
#define IDC_PROXY_GROUP 9001
#define IDC_PROXY_HOST_LABEL 9002
#define IDC_PROXY_PORT_LABEL 9003
#define IDC_TRUSTED_CA_LABEL 9004
#define IDC_PROXY_USER_LABEL 9005
#define IDC_PROXY_PASSWORD_LABEL 9006
#define IDC_SERVER_GROUP 9007

// The other page.
#define IDC_UNREAD_ONLY 1006
#define IDC_AUTO_START 1007
#define IDC_OTHER_GROUP 9020

// The About box.
#define IDC_ABOUT_ICON 9030
#define IDC_ABOUT_NAME 9031
#define IDC_ABOUT_VERSION 9032
#define IDC_ABOUT_LINE 9033

// The password box.
#define IDC_PASSWORD_TEXT 9040
#define IDC_PASSWORD_EDIT 9041
