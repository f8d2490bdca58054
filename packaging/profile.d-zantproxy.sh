# The appliance's proxy settings for login shells, as 'zantproxy export'
# last wrote them after a change of /etc/proxy.conf; nothing for a user who
# may not read them. The file holds only quoted assignments.
if [ -r /etc/zantproxy/proxy.env ]; then
  . /etc/zantproxy/proxy.env
  export http_proxy HTTP_PROXY https_proxy HTTPS_PROXY no_proxy NO_PROXY
fi
