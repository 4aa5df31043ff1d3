function FindProxyForURL(url, host)
{
 if (isPlainHostName(host) || dnsDomainIs(host, ".example.internal"))
  return "DIRECT";

 return "PROXY 192.0.2.10:3128; PROXY 192.0.2.11:3128; PROXY 198.51.100.7:8080; ";
}